// A small file system of a test's own, to see what a full disk does: a tmpfs of a few pages in
// this process's private mount namespace, so that nobody else sees it and it goes with the
// process. Making the namespace and the mount needs root (CI runs as root); where they cannot
// be made, absent() says why in one line and the test skips.
//
// Call EnterPrivateMounts() first thing in main(), before any thread starts: a namespace is a
// thread's, and only the threads (and child processes) started after it share it.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vantortest {

// Why no private mount namespace could be made ("" once there is one).
inline std::string& PrivateMountsAbsent() {
  static std::string why = "EnterPrivateMounts() was not called";
  return why;
}

inline void EnterPrivateMounts() {
  if (unshare(CLONE_NEWNS) != 0) {
    PrivateMountsAbsent() = std::string("no private mount namespace (root only): ") + std::strerror(errno);
    return;
  }
  // Mounts made here must not reach the machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    PrivateMountsAbsent() = std::string("cannot make the mounts private: ") + std::strerror(errno);
    return;
  }
  PrivateMountsAbsent().clear();
}

class SmallDisk {
 public:
  // A tmpfs of `bytes` (rounded to pages by the kernel) on a fresh folder.
  explicit SmallDisk(size_t bytes = 256 * 1024) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("vantor-small-disk-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    absent_ = PrivateMountsAbsent();
    if (!absent_.empty()) return;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      absent_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Why there is no small disk ("" when there is one): one line, for the skip.
  const std::string& absent() const { return absent_; }
  const std::filesystem::path& path() const { return path_; }

  // Takes every free byte: from here on no file can grow (an empty one can still be made).
  void Fill() {
    std::ofstream filler(path_ / "filler", std::ios::binary | std::ios::app);
    const std::vector<char> page(4096, 'x');
    while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {
    }
  }
  // Gives the room back.
  void Free() {
    std::error_code ignored;
    std::filesystem::remove(path_ / "filler", ignored);
  }

 private:
  std::filesystem::path path_;
  std::string absent_;
  bool mounted_ = false;
};

}  // namespace vantortest

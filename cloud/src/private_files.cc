#include "vantor/cloud/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantor::cloud {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// "dir/" names the folder "dir".
fs::path WithoutTrailingSeparator(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return p;
}

// One folder, 0700 when it is new; an existing folder is left as it is.
void MakeFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), kFolderMode) == 0) {
    // The umask may have taken bits the owner needs.
    if (::chmod(folder.c_str(), kFolderMode) != 0) Fail("cannot make " + folder.string() + " private", errno);
    return;
  }
  const int error = errno;
  struct stat st {};
  if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  Fail("cannot make the folder " + folder.string(), error);
}

// Gives a folder 0700 or a file 0600 unless it has it; links and other kinds stay as they are.
// False when the mode could not be changed.
bool Tighten(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;  // gone meanwhile
  mode_t wanted;
  if (S_ISDIR(st.st_mode)) {
    wanted = kFolderMode;
  } else if (S_ISREG(st.st_mode)) {
    wanted = kFileMode;
  } else {
    return true;
  }
  if ((st.st_mode & 07777) == wanted) return true;
  return ::chmod(path.c_str(), wanted) == 0;
}

}  // namespace

void PreparePrivateFolder(const fs::path& path) {
  const fs::path folder = WithoutTrailingSeparator(path);
  if (folder.empty()) throw std::runtime_error("no data folder named");
  if (folder.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec)
      throw std::runtime_error("cannot make the folder " + folder.parent_path().string() + ": " +
                               ec.message());
  }
  MakeFolder(folder);
  // The data folder itself may be a link the user made to a folder elsewhere: that folder is
  // the one to tighten.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) Fail("cannot read " + folder.string(), errno);
  if ((st.st_mode & 07777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0)
    Fail("cannot make " + folder.string() + " private", errno);

  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!Tighten(it->path()))
      std::fprintf(stderr, "vantor-cloud: cannot make %s private: %s\n", it->path().c_str(),
                   std::strerror(errno));
  }
  if (ec)
    std::fprintf(stderr, "vantor-cloud: cannot look through %s: %s\n", folder.c_str(), ec.message().c_str());
}

void MakePrivateFolders(const fs::path& root, const fs::path& folder) {
  const fs::path relative = folder.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..")
    throw std::runtime_error(folder.string() + " is not inside " + root.string());
  fs::path current = root;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    current /= part;
    MakeFolder(current);
  }
}

int OpenPrivateFile(const fs::path& file, int flags) {
  const int fd = ::open(file.c_str(), flags | O_CLOEXEC, kFileMode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      (S_ISREG(st.st_mode) && (st.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void MakePrivateFile(const fs::path& file) {
  const int fd = OpenPrivateFile(file, O_RDWR | O_CREAT);
  if (fd < 0) Fail("cannot make " + file.string() + " private", errno);
  ::close(fd);
}

}  // namespace vantor::cloud

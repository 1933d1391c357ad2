// `vantor-cloud serve` as its own process, for the tests of the executable.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fntest {

// `vantor-cloud serve` on free ports; stopped with SIGTERM.
class ServeProcess {
 public:
  explicit ServeProcess(const std::filesystem::path& data) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(VANTOR_CLOUD_EXE, VANTOR_CLOUD_EXE, "serve", "--port", "0", "--data", data.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[256];
    if (std::fgets(line, sizeof line, f)) grpc_ = Strip(line);
    if (std::fgets(line, sizeof line, f)) http_ = Strip(line);
    std::fclose(f);
  }
  ~ServeProcess() { Stop(); }
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& grpc() const { return grpc_; }
  const std::string& http() const { return http_; }
  std::string functions() const { return http_ + "/vantor-local/me-central1"; }

 private:
  static std::string Strip(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  pid_t pid_ = -1;
  std::string grpc_, http_;
};

}  // namespace fntest

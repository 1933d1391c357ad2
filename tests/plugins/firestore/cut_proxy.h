// A TCP proxy on a free loopback port in front of a database server, which a test can cut: every
// connection through it is closed at once, and while it is down new ones are closed as they
// come. The client behind it sees the connection drop as it would on a real network, whichever
// server stands behind, without the server going away.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fstest {

class CutProxy {
 public:
  // `target`: "127.0.0.1:port".
  explicit CutProxy(const std::string& target) {
    const auto colon = target.rfind(':');
    target_.sin_family = AF_INET;
    target_.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
    if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &target_.sin_addr) != 1)
      throw std::runtime_error("the proxy needs an IPv4 target: " + target);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof any;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&any), size) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&any), &size) != 0)
      throw std::runtime_error("the proxy cannot listen");
    port_ = ntohs(any.sin_port);
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("the proxy cannot make a pipe");
    thread_ = std::thread([this] { Run(); });
  }

  ~CutProxy() {
    stop_ = true;
    Wake();
    thread_.join();
    for (auto& c : links_) c.Close();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
  }

  CutProxy(const CutProxy&) = delete;
  CutProxy& operator=(const CutProxy&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Closes every connection; until Restore(), each new one is closed as soon as it comes.
  void Cut() {
    {
      std::lock_guard lock(mu_);
      down_ = true;
      cutAll_ = true;
    }
    Wake();
    // Returns once the connections are gone.
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (!cutAll_) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Closes every connection once; new ones are let through.
  void Drop() {
    Cut();
    Restore();
  }
  void Restore() {
    std::lock_guard lock(mu_);
    down_ = false;
  }
  // Connections let through so far.
  int accepted() const { return accepted_; }

 private:
  struct Side {
    int fd = -1;
    std::string pending;  // read from the other side, not yet written to this one
    bool readClosed = false;
  };
  struct Link {
    Side a, b;  // a: the client's, b: the server's
    void Close() {
      if (a.fd >= 0) close(a.fd);
      if (b.fd >= 0) close(b.fd);
      a.fd = b.fd = -1;
    }
  };

  void Wake() {
    const char c = 0;
    [[maybe_unused]] auto n = write(wake_[1], &c, 1);
  }

  // Moves what `from` has into `to`'s pending bytes; false once the link is over.
  static bool Pump(Side& from, Side& to) {
    char buffer[65536];
    while (to.pending.size() < (1 << 20)) {
      const ssize_t n = read(from.fd, buffer, sizeof buffer);
      if (n > 0) {
        to.pending.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return false;
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    return true;
  }
  static bool Flush(Side& side) {
    while (!side.pending.empty()) {
      const ssize_t n = send(side.fd, side.pending.data(), side.pending.size(), MSG_NOSIGNAL);
      if (n > 0) {
        side.pending.erase(0, static_cast<size_t>(n));
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
  }

  void Accept() {
    while (true) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      bool down;
      {
        std::lock_guard lock(mu_);
        down = down_;
      }
      if (down) {
        close(fd);
        continue;
      }
      const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(server, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
        close(server);
        close(fd);
        continue;
      }
      fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Link link;
      link.a.fd = fd;
      link.b.fd = server;
      links_.push_back(std::move(link));
      ++accepted_;
    }
  }

  void Run() {
    while (!stop_) {
      {
        std::lock_guard lock(mu_);
        if (cutAll_) {
          for (auto& l : links_) l.Close();
          links_.clear();
          cutAll_ = false;
        }
      }
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (auto& l : links_) {
        fds.push_back({l.a.fd,
                       static_cast<short>((l.b.pending.size() < (1 << 20) ? POLLIN : 0) |
                                          (l.a.pending.empty() ? 0 : POLLOUT)),
                       0});
        fds.push_back({l.b.fd,
                       static_cast<short>((l.a.pending.size() < (1 << 20) ? POLLIN : 0) |
                                          (l.b.pending.empty() ? 0 : POLLOUT)),
                       0});
      }
      if (poll(fds.data(), fds.size(), 100) < 0) continue;
      if (fds[0].revents) {
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
      if (fds[1].revents & POLLIN) Accept();
      std::vector<Link> kept;
      for (size_t i = 0; i < links_.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
        Link& l = links_[i];
        const short ra = fds[2 + 2 * i].revents, rb = fds[3 + 2 * i].revents;
        bool alive = true;
        if (ra & (POLLIN | POLLHUP | POLLERR)) alive &= Pump(l.a, l.b);
        if (rb & (POLLIN | POLLHUP | POLLERR)) alive &= Pump(l.b, l.a);
        alive &= Flush(l.a) && Flush(l.b);
        if (alive)
          kept.push_back(std::move(l));
        else
          l.Close();
      }
      // Links accepted during this round were not polled yet.
      for (size_t i = (fds.size() - 2) / 2; i < links_.size(); ++i) kept.push_back(std::move(links_[i]));
      links_ = std::move(kept);
    }
  }

  sockaddr_in target_{};
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  bool down_ = false;
  bool cutAll_ = false;
  std::vector<Link> links_;  // the proxy's thread only
};

}  // namespace fstest

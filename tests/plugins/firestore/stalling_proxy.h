// A TCP relay between a client and a server on loopback that can stall as a server stopped with
// SIGSTOP does: while stalled it reads nothing and accepts no connection, but the kernel keeps
// every connection open and completes new ones into the listen queue, so the client sees a
// server that is there and never answers. Resuming forwards everything that waited.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fstest {

class StallingProxy {
 public:
  explicit StallingProxy(int upstreamPort) : upstream_(upstreamPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0)
      throw std::runtime_error("the proxy cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~StallingProxy() {
    stop_ = true;
    thread_.join();
    for (const Pair& p : pairs_) {
      ::close(p.client);
      ::close(p.server);
    }
    ::close(listener_);
  }

  int port() const { return port_; }
  void stall() { stalled_ = true; }
  void resume() { stalled_ = false; }
  // Connections the proxy accepted so far.
  int accepted() const { return accepted_; }

 private:
  struct Pair {
    int client;
    int server;
  };

  void run() {
    std::vector<pollfd> fds;
    while (!stop_) {
      if (stalled_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      fds.clear();
      fds.push_back({listener_, POLLIN, 0});
      for (const Pair& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
      if (fds[0].revents & POLLIN) accept();
      std::vector<size_t> closed;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        const bool fromClient = fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR);
        const bool fromServer = fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR);
        if ((fromClient && !relay(pairs_[i].client, pairs_[i].server)) ||
            (fromServer && !relay(pairs_[i].server, pairs_[i].client)))
          closed.push_back(i);
      }
      for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
        ::close(pairs_[*it].client);
        ::close(pairs_[*it].server);
        pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(*it));
      }
    }
  }

  void accept() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(upstream_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    pairs_.push_back({client, server});
    ++accepted_;
  }

  // Forwards what is there; false when the connection ended.
  static bool relay(int from, int to) {
    char buffer[64 * 1024];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t w = ::write(to, buffer + sent, static_cast<size_t>(n - sent));
      if (w <= 0) return false;
      sent += w;
    }
    return true;
  }

  int upstream_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<int> accepted_{0};
  std::vector<Pair> pairs_;  // the relay's thread only
  std::thread thread_;
};

}  // namespace fstest

// The HTTP server against clients that misbehave: a port shared by two servers, a restart on
// the same port, bodies larger than the limit (chunked or not), idle and trickling
// connections, and a stop while they hang on. Raw sockets send exactly the bytes each case needs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "vantor/cloud/http_server.h"

namespace {

using nlohmann::json;
using vantor::cloud::auth::KeyStore;
using vantor::cloud::auth::TokenService;
using vantor::cloud::http::CallableContext;
using vantor::cloud::http::HttpOptions;
using vantor::cloud::http::HttpServer;
using namespace std::chrono_literals;

// A client socket that sends raw bytes.
class Raw {
 public:
  explicit Raw(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() { ::close(fd_); }
  bool connected() const { return connected_; }
  // False when the peer no longer takes bytes.
  bool Send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // What arrives within `wait`: until the peer closes or, once something came, until nothing
  // more comes for a moment. `closed` tells whether the peer closed.
  std::string Receive(std::chrono::milliseconds wait, bool* closed = nullptr) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + wait;
    if (closed) *closed = false;
    for (;;) {
      if (!out.empty())
        until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("vantor-http-server-" + std::to_string(rd()));
    tokens_ = std::make_shared<TokenService>(KeyStore::LoadOrCreate(dir_), dir_);
  }
  void TearDown() override {
    if (server_) server_->Stop();
    std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<HttpServer> NewServer(HttpOptions o) {
    auto s = std::make_unique<HttpServer>(o, tokens_, nullptr);
    s->RegisterCallable("echo", [](const json& data, const CallableContext&) { return data; });
    return s;
  }
  int StartServer(HttpOptions o = {}) {
    server_ = NewServer(o);
    return server_->Start();
  }
  // One sign-in request on a fresh connection; its HTTP status (0: no answer).
  static int SignIn(int port, std::chrono::seconds timeout = 10s) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(timeout);
    c.set_connection_timeout(timeout);
    auto res = c.Post("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=k",
                      R"({"token":"x"})", "application/json");
    return res ? res->status : 0;
  }
  std::string IdToken(const std::string& uid) {
    return tokens_
        ->SignInWithCustomToken(tokens_->MintCustomToken(uid, {{"role", "pharmacist"}, {"profile_id", uid}}))
        .id_token;
  }

  std::filesystem::path dir_;
  std::shared_ptr<TokenService> tokens_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(ServerTest, OneServerPerPortAndARestartRebindsAtOnce) {
  const int port = StartServer();
  HttpOptions same;
  same.port = port;
  EXPECT_THROW(NewServer(same)->Start(), std::runtime_error) << "a second server shared port " << port;

  // Connections that were served and closed (by the client and by the stop) leave sockets in
  // TIME_WAIT on the port; a new server binds it all the same.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(SignIn(port), 400);
  Raw kept(port);
  ASSERT_TRUE(
      kept.Send("POST /identitytoolkit.googleapis.com/v1/accounts:lookup?key=k HTTP/1.1\r\n"
                "Host: x\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_NE(kept.Receive(2s).find("HTTP/1.1 400"), std::string::npos);
  server_->Stop();
  server_ = NewServer(same);
  EXPECT_EQ(server_->Start(), port);
  EXPECT_EQ(SignIn(port), 400);
}

TEST_F(ServerTest, BodiesOverTheLimitAreRefusedAsTheyArrive) {
  HttpOptions o;
  o.max_body_bytes = 1u << 20;
  o.max_anonymous_body_bytes = 64u << 10;
  const int port = StartServer(o);
  const std::string path = "/vantor-local/me-central1/echo";
  struct Case {
    const char* name;
    std::string token;  // empty: none
    bool chunked;
    size_t send_bytes;  // body bytes the client offers
    bool refused;
  };
  const std::string token = IdToken("ph1");
  for (const auto& c : std::vector<Case>{
           {"anonymous, chunked, past its limit", "", true, 8u << 20, true},
           {"anonymous, declared length past its limit", "", false, 8u << 20, true},
           {"signed in, chunked, past the limit", token, true, 64u << 20, true},
           {"signed in, chunked, within the limit", token, true, 512u << 10, false},
           {"anonymous, within its limit", "", false, 32u << 10, false},
       }) {
    SCOPED_TRACE(c.name);
    Raw raw(port);
    ASSERT_TRUE(raw.connected());
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    if (!c.token.empty()) head += "Authorization: Bearer " + c.token + "\r\n";
    head += c.chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                      : "Content-Length: " + std::to_string(c.send_bytes + 20) + "\r\n\r\n";
    ASSERT_TRUE(raw.Send(head));
    std::string body = R"({"data":{"x":")" + std::string(c.send_bytes, 'a') + R"("}})";
    if (!c.chunked) body.resize(c.send_bytes + 20, ' ');
    // Sent in pieces of 64 KiB; a refusal comes before the client is done.
    bool sent_all = true;
    std::string answer;
    for (size_t off = 0; off < body.size() && sent_all; off += 64u << 10) {
      std::string piece = body.substr(off, 64u << 10);
      if (c.chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        piece = size + piece + "\r\n";
      }
      sent_all = raw.Send(piece);
      if (c.refused && answer.empty()) answer = raw.Receive(0ms);
      if (!answer.empty()) break;
    }
    if (sent_all && c.chunked && answer.empty()) raw.Send("0\r\n\r\n");
    answer += raw.Receive(5s);
    if (c.refused) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
    } else {
      EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    }
  }
}

TEST_F(ServerTest, IdleAndTricklingConnectionsHoldNoWorker) {
  HttpOptions o;
  o.worker_threads = 2;
  o.header_timeout = 2s;
  o.keep_alive_timeout = 2s;
  const int port = StartServer(o);
  // Kept-alive connections that went quiet after an answer, and clients that send their
  // header a byte at a time: many more of each than there are workers.
  std::vector<std::unique_ptr<Raw>> idle, trickling;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<Raw>(port));
    ASSERT_TRUE(
        idle.back()->Send("POST /identitytoolkit.googleapis.com/v1/accounts:lookup?key=k HTTP/1.1\r\n"
                          "Host: x\r\nContent-Length: 2\r\n\r\n{}"));
    ASSERT_NE(idle.back()->Receive(2s).find("HTTP/1.1 400"), std::string::npos);
    trickling.push_back(std::make_unique<Raw>(port));
    ASSERT_TRUE(trickling.back()->Send("P"));
  }
  EXPECT_EQ(SignIn(port, 5s), 400) << "a request waited behind idle connections";

  // The trickling clients keep sending, a byte now and then, but the header phase has a
  // deadline: the server closes them, and the idle ones after the keep-alive time.
  bool all_closed = true;
  for (int round = 0; round < 12; ++round) {
    for (auto& t : trickling) t->Send("O");
    std::this_thread::sleep_for(300ms);
  }
  for (auto& t : trickling) {
    bool closed = false;
    t->Receive(3s, &closed);
    all_closed = all_closed && closed;
  }
  for (auto& i : idle) {
    bool closed = false;
    i->Receive(3s, &closed);
    all_closed = all_closed && closed;
  }
  EXPECT_TRUE(all_closed);
  EXPECT_EQ(SignIn(port), 400);
}

TEST_F(ServerTest, StopClosesConnectionsThatHangOn) {
  const int port = StartServer();
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<Raw>(port));
    ASSERT_TRUE(slow.back()->Send(i % 2 ? "POST /x HTTP/1.1\r\nHost"
                                        : "POST /x HTTP/1.1\r\nContent-Length: 9\r\n\r\n{"));
  }
  std::this_thread::sleep_for(200ms);
  const auto before = std::chrono::steady_clock::now();
  server_->Stop();
  // Nothing waits for the slow clients: they are closed, not answered.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  for (auto& s : slow) {
    bool closed = false;
    s->Receive(2s, &closed);
    EXPECT_TRUE(closed);
  }
}

TEST_F(ServerTest, WronglyTypedSignInFieldsAreBadRequests) {
  const int port = StartServer();
  httplib::Client c("127.0.0.1", port);
  struct Case {
    const char* path;
    const char* body;
    const char* message;
  };
  for (const auto& k : std::vector<Case>{
           {"/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=k", R"({"token":5})",
            "INVALID_CUSTOM_TOKEN"},
           {"/identitytoolkit.googleapis.com/v1/accounts:lookup?key=k", R"({"idToken":["a"]})",
            "INVALID_ID_TOKEN"},
           {"/securetoken.googleapis.com/v1/token?key=k",
            R"({"grant_type":"refresh_token","refresh_token":{}})", "INVALID_REFRESH_TOKEN"},
           {"/securetoken.googleapis.com/v1/token?key=k", R"({"grant_type":7,"refresh_token":"r"})",
            "INVALID_GRANT_TYPE"},
       }) {
    SCOPED_TRACE(k.body);
    auto res = c.Post(k.path, k.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    json body = json::parse(res->body, nullptr, false);
    EXPECT_EQ(body["error"]["message"], k.message);
    EXPECT_EQ(body["error"]["code"], 400);
  }
}

}  // namespace

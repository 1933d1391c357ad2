// The HTTP/1.1 server on Boost.Beast. Routes, in the order they are tried:
//   POST /identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken   sign-in
//   POST /identitytoolkit.googleapis.com/v1/accounts:lookup                  the signed-in user
//   POST /www.googleapis.com/identitytoolkit/v3/relyingparty/verifyCustomToken (older clients)
//   POST /www.googleapis.com/identitytoolkit/v3/relyingparty/getAccountInfo    (older clients)
//   POST /securetoken.googleapis.com/v1/token                                 ID-token refresh
//   GET|DELETE /v0/b/<bucket>/o/<name>                                        storage objects
//   POST /<project>/<region>/<function>                                       callable functions
//
// Connections are served by a few I/O threads without blocking; a request whose header and body
// have arrived whole goes to a pool of worker threads (the functions hash codes and commit, so
// they may take a while), and its answer is written back by the I/O threads. An idle or slow
// connection so holds no worker. Every phase has a deadline: the whole header (however slowly
// it trickles in), the body, the wait for the next request on a kept-alive connection, and the
// answer's write. Every body, chunked or not, has a size limit that is checked as it arrives.
// Nothing here logs a token, a body or an authorization header.
#include "vantor/cloud/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "http_util.h"
#include "vantor/cloud/callable_status.h"
#include "vantor/cloud/object_store.h"

namespace vantor::cloud::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

int HttpStatusOf(std::string_view s) { return CallableHttpStatus(s, 400); }

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr size_t kSmallBodyBytes = 64 * 1024;  // sign-in, refresh, storage

// One request as the handlers see it.
struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query, not decoded
  std::vector<std::pair<std::string, std::string>> params;
  const bhttp::fields* headers = nullptr;
  std::string body;
  std::string remote_addr;
  int remote_port = 0;
  std::vector<std::string> matches;  // the route's groups; [0] is the whole path
  // The verified caller of a callable, when it sent a token (checked once, before the body).
  bool sent_token = false;
  std::optional<auth::IdToken> token;

  std::string Header(std::string_view name) const {
    auto it = headers->find(beast::string_view(name.data(), name.size()));
    return it == headers->end() ? std::string() : std::string(it->value());
  }
  bool HasHeader(std::string_view name) const {
    return headers->find(beast::string_view(name.data(), name.size())) != headers->end();
  }
  bool HasParam(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (k == name) return true;
    return false;
  }
  std::string Param(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (k == name) return v;
    return {};
  }
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  void SetContent(std::string b, std::string type) {
    body = std::move(b);
    content_type = std::move(type);
  }
};

void SendJson(Response& res, int status, const json& body) {
  res.status = status;
  res.SetContent(body.dump(-1, ' ', false, json::error_handler_t::replace), kJson);
}

void CallableFailure(Response& res, const std::string& status, const std::string& message,
                     const json& details = nullptr) {
  json err = {{"status", status}, {"message", message}};
  if (!details.is_null()) err["details"] = details;
  SendJson(res, HttpStatusOf(status), {{"error", err}});
}

// Firebase Authentication's REST error body.
void AuthFailure(Response& res, const std::string& code, int http = 400) {
  SendJson(res, http,
           {{"error",
             {{"code", http},
              {"message", code},
              {"errors", json::array({{{"message", code}, {"domain", "global"}, {"reason", "invalid"}}})},
              {"status", http == 400 ? "INVALID_ARGUMENT" : "PERMISSION_DENIED"}}}});
}

// Cloud Storage's error body.
void StorageFailure(Response& res, int http, const char* message) {
  SendJson(res, http, {{"error", {{"code", http}, {"message", message}}}});
}

// A text field of an auth request's body: nullopt when it is there but not a text (the
// caller answers 400 then), the empty text when it is absent.
std::optional<std::string> TextField(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string Rfc3339(int64_t micros) {
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((micros / 1000) % 1000));
  return buf;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 499:
      return "Client Closed Request";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace

struct HttpServer::Impl {
  using Handler = std::function<void(Request&, Response&)>;
  struct Route {
    bhttp::verb method;
    std::regex pattern;
    Handler handler;
    bool callable = false;
  };
  struct Callable {
    CallableHandler handler;
    LargeBodyGate large_body_gate;
  };
  class Connection;

  HttpOptions options;
  std::shared_ptr<auth::TokenService> tokens;
  std::shared_ptr<files::ObjectStore> storage;
  std::vector<Route> routes;

  std::mutex mu;  // callables, started, the live connections
  std::map<std::string, std::shared_ptr<Callable>> callables;
  bool started = false;
  bool stopping = false;
  std::atomic<int> port{0};

  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::thread_pool> workers;
  std::vector<std::thread> io_threads;
  std::list<std::weak_ptr<Connection>> connections;
  size_t live_connections = 0;

  void Accept();
  void Dispatch(Request& req, Response& res);
  // The largest body a request may send, judged from its header alone.
  size_t BodyLimit(Request& req);

  bool ApiKeyOk(const Request& req) const {
    if (options.api_key.empty()) return req.HasParam("key");
    return ConstantTimeEqual(req.Param("key"), options.api_key);
  }

  // The JSON or form body of an auth request, as an object.
  static json AuthBody(const Request& req) {
    const std::string type = req.Header("Content-Type");
    if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
      json out = json::object();
      for (const auto& [k, v] : ParseForm(req.body)) out[k] = v;
      return out;
    }
    json body = json::parse(req.body, nullptr, false);
    return body.is_object() ? body : json::object();
  }

  void SignIn(const Request& req, Response& res, bool v3) {
    if (!ApiKeyOk(req)) return AuthFailure(res, "API key not valid. Please pass a valid API key.");
    auto token = TextField(AuthBody(req), "token");
    if (!token) return AuthFailure(res, "INVALID_CUSTOM_TOKEN");
    try {
      auto s = tokens->SignInWithCustomToken(*token);
      json out = {{"idToken", s.id_token},
                  {"refreshToken", s.refresh_token},
                  {"expiresIn", std::to_string(s.expires_in)},
                  {"localId", s.uid},
                  {"isNewUser", s.is_new_user}};
      out["kind"] =
          v3 ? "identitytoolkit#VerifyCustomTokenResponse" : "identitytoolkit#SignInWithCustomTokenResponse";
      SendJson(res, 200, out);
    } catch (const auth::AuthError& e) {
      AuthFailure(res, e.code());
    }
  }

  void Lookup(const Request& req, Response& res) {
    if (!ApiKeyOk(req)) return AuthFailure(res, "API key not valid. Please pass a valid API key.");
    auto id_token = TextField(AuthBody(req), "idToken");
    if (!id_token) return AuthFailure(res, "INVALID_ID_TOKEN");
    auto v = tokens->VerifyIdToken(*id_token);
    if (!v) return AuthFailure(res, "INVALID_ID_TOKEN");
    const int64_t created = tokens->UserCreatedAt(v.token->uid).value_or(v.token->issued_at);
    json user = {{"localId", v.token->uid},
                 {"createdAt", std::to_string(created * 1000)},
                 {"lastLoginAt", std::to_string(v.token->claims.value("auth_time", int64_t{0}) * 1000)},
                 {"customAuth", true},
                 {"providerUserInfo", json::array()}};
    if (v.token->claims.contains("role")) {
      json custom = json::object();
      for (const char* k : {"role", "profile_id", "device_id"})
        if (v.token->claims.contains(k)) custom[k] = v.token->claims[k];
      user["customAttributes"] = custom.dump();
    }
    SendJson(res, 200, {{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", json::array({user})}});
  }

  void Token(const Request& req, Response& res) {
    if (!ApiKeyOk(req)) return AuthFailure(res, "API key not valid. Please pass a valid API key.");
    const json body = AuthBody(req);
    auto grant = TextField(body, "grant_type");
    if (grant && grant->empty()) grant = TextField(body, "grantType");
    if (!grant) return AuthFailure(res, "INVALID_GRANT_TYPE");
    if (*grant != "refresh_token")
      return AuthFailure(res, grant->empty() ? "MISSING_GRANT_TYPE" : "INVALID_GRANT_TYPE");
    auto refresh = TextField(body, "refresh_token");
    if (refresh && refresh->empty()) refresh = TextField(body, "refreshToken");
    if (!refresh) return AuthFailure(res, "INVALID_REFRESH_TOKEN");
    try {
      auto s = tokens->Refresh(*refresh);
      SendJson(res, 200,
               {{"access_token", s.id_token},
                {"expires_in", std::to_string(s.expires_in)},
                {"token_type", "Bearer"},
                {"refresh_token", s.refresh_token},
                {"id_token", s.id_token},
                {"user_id", s.uid},
                {"project_id", options.project_id}});
    } catch (const auth::AuthError& e) {
      AuthFailure(res, e.code());
    }
  }

  // The caller of a storage request: nullopt with `res` filled when the token is missing or bad.
  std::optional<auth::IdToken> StorageCaller(const Request& req, Response& res) {
    std::string token = BearerToken(req.Header("Authorization"), /*allow_firebase=*/true);
    auto v = token.empty() ? auth::VerifyResult{} : tokens->VerifyIdToken(token);
    if (!v) {
      StorageFailure(res, 401, "Unauthorized.");
      return std::nullopt;
    }
    return v.token;
  }

  // The object name of a storage request, decoded exactly once from the raw target.
  std::optional<std::string> ObjectName(const Request& req) const {
    const std::string& target = req.path;
    const std::string prefix = "/v0/b/";
    if (target.rfind(prefix, 0) != 0) return std::nullopt;
    size_t slash = target.find('/', prefix.size());
    if (slash == std::string::npos) return std::nullopt;
    auto bucket = PercentDecode(target.substr(prefix.size(), slash - prefix.size()));
    if (!bucket || *bucket != storage->bucket()) return std::nullopt;
    if (target.compare(slash, 3, "/o/") != 0) return std::nullopt;
    auto name = PercentDecode(target.substr(slash + 3));
    if (!name) return std::nullopt;
    return files::NormalizeObjectName(*name);
  }

  json Metadata(const files::ObjectInfo& info) const {
    std::string base =
        info.name.substr(info.name.rfind('/') == std::string::npos ? 0 : info.name.rfind('/') + 1);
    return {{"name", info.name},
            {"bucket", storage->bucket()},
            {"generation", std::to_string(info.generation)},
            {"metageneration", "1"},
            {"contentType", info.content_type},
            {"timeCreated", Rfc3339(info.generation)},
            {"updated", Rfc3339(info.generation)},
            {"storageClass", "STANDARD"},
            {"size", std::to_string(info.size)},
            {"md5Hash", info.md5_base64},
            {"contentEncoding", "identity"},
            {"contentDisposition", "inline; filename*=utf-8''" + files::ObjectStore::EncodeName(base)}};
  }

  // Direct access with an ID token: a pharmacy reaches its own pharmacies/<uid>/ folder only.
  static bool MayTouch(const auth::IdToken& caller, const std::string& name) {
    if (caller.role != "pharmacist" || caller.profile_id != caller.uid) return false;
    const std::string own = "pharmacies/" + caller.uid + "/";
    return name.size() > own.size() && name.compare(0, own.size(), own) == 0;
  }

  void GetObject(const Request& req, Response& res) {
    auto name = ObjectName(req);
    if (!name) return StorageFailure(res, 400, "Invalid object name.");
    const bool media = req.Param("alt") == "media";
    if (req.HasParam("sig") || req.HasParam("expires")) {
      // A signed link: the signature stands in for a token, for the download only.
      int64_t expires = 0;
      try {
        expires = std::stoll(req.Param("expires"));
      } catch (const std::exception&) {
        return StorageFailure(res, 403, "Permission denied.");
      }
      if (!media || !storage->VerifyLink(*name, expires, req.Param("sig")))
        return StorageFailure(res, 403, "Permission denied.");
    } else {
      auto caller = StorageCaller(req, res);
      if (!caller) return;
      if (!MayTouch(*caller, *name)) return StorageFailure(res, 403, "Permission denied.");
    }
    files::ObjectInfo info;
    if (!media) {
      auto st = storage->Stat(*name);
      if (!st) return StorageFailure(res, 404, "Not Found.");
      return SendJson(res, 200, Metadata(*st));
    }
    auto bytes = storage->Read(*name, &info);
    if (!bytes) return StorageFailure(res, 404, "Not Found.");
    res.status = 200;
    res.headers.emplace_back("Cache-Control", "private, max-age=0");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.SetContent(std::move(*bytes), info.content_type);
  }

  void DeleteObject(const Request& req, Response& res) {
    auto name = ObjectName(req);
    if (!name) return StorageFailure(res, 400, "Invalid object name.");
    auto caller = StorageCaller(req, res);
    if (!caller) return;
    if (!MayTouch(*caller, *name)) return StorageFailure(res, 403, "Permission denied.");
    if (!storage->Delete(*name)) return StorageFailure(res, 404, "Not Found.");
    res.status = 204;
  }

  std::shared_ptr<Callable> FindCallable(const Request& req) {
    if (req.matches.size() != 4 || req.matches[1] != options.project_id || req.matches[2] != options.region)
      return nullptr;
    std::lock_guard lock(mu);
    auto it = callables.find(req.matches[3]);
    return it == callables.end() ? nullptr : it->second;
  }

  void CallableRoute(Request& req, Response& res) {
    const std::string& function = req.matches[3];
    std::shared_ptr<Callable> callable = FindCallable(req);
    if (!callable) return CallableFailure(res, "NOT_FOUND", "Not Found");
    if (req.Header("Content-Type").rfind("application/json", 0) != 0)
      return CallableFailure(res, "INVALID_ARGUMENT", "Bad Request");
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("data"))
      return CallableFailure(res, "INVALID_ARGUMENT", "Bad Request");

    CallableContext ctx;
    ctx.function = function;
    ctx.peer = req.remote_addr + ":" + std::to_string(req.remote_port);
    // A token that was sent must be good: a bad one is refused, never treated as none.
    if (req.sent_token) {
      if (!req.token) return CallableFailure(res, "UNAUTHENTICATED", "Unauthenticated");
      ctx.auth = std::move(req.token);
    }
    try {
      json result = callable->handler(body["data"], ctx);
      SendJson(res, 200, {{"result", result}});
    } catch (const CallableError& e) {
      std::string status = e.status();
      if (HttpStatusOf(status) == 400 && status != "INVALID_ARGUMENT" && status != "FAILED_PRECONDITION" &&
          status != "OUT_OF_RANGE")
        status = "INTERNAL";  // not a code of the protocol
      if (status == "OK") status = "INTERNAL";
      CallableFailure(res, status, e.what(), e.details());
    } catch (const std::exception&) {
      std::cerr << "vantor-cloud: function " << function << " failed internally\n";
      CallableFailure(res, "INTERNAL", "INTERNAL");
    }
  }
};

// One client connection: header, body, answer, and again while the client keeps it alive. All
// of its I/O runs on its own strand.
class HttpServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl* server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void Start() {
    boost::system::error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      remote_addr_ = remote.address().to_string();
      remote_port_ = remote.port();
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(true); });
  }

  // Ends the connection at once. Only while no I/O thread runs (the server stops).
  void Close() { Shut(); }

 private:
  const HttpOptions& Options() const { return server_->options; }

  void ReadHeader(bool first) {
    if (closed_) return;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(Options().max_header_bytes));
    // The real limit is set once the header tells where the request goes.
    parser_->body_limit(Options().max_body_bytes);
    // A new connection has the whole header phase; a kept-alive one waits for its next request
    // no longer than the keep-alive time, header included.
    stream_.expires_after(first ? Options().header_timeout : Options().keep_alive_timeout);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return Refuse(413, "Payload Too Large.");
    if (ec == bhttp::error::header_limit) return Refuse(431, "Request Header Fields Too Large.");
    if (ec) return Shut();  // closed, timed out, or not HTTP
    const auto& msg = parser_->get();
    req_ = Request{};
    req_.method = std::string(msg.method_string());
    req_.target = std::string(msg.target());
    const auto q = req_.target.find('?');
    req_.path = req_.target.substr(0, q);
    if (q != std::string::npos) req_.params = ParseForm(std::string_view(req_.target).substr(q + 1));
    req_.headers = &msg.base();
    req_.remote_addr = remote_addr_;
    req_.remote_port = remote_port_;
    keep_alive_ = msg.keep_alive();

    const size_t limit = server_->BodyLimit(req_);
    if (const auto length = parser_->content_length(); length && *length > limit)
      return Refuse(413, "Payload Too Large.");
    parser_->body_limit(limit);
    if (parser_->is_done()) return OnBody({});
    stream_.expires_after(Options().body_timeout);
    if (bhttp::token_list(msg[bhttp::field::expect]).exists("100-continue")) {
      auto cont =
          std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, msg.version());
      bhttp::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code e, std::size_t) {
        if (e) return self->Shut();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
  }

  void OnBody(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return Refuse(413, "Payload Too Large.");
    if (ec) return Shut();
    stream_.expires_never();  // the answer may take the worker a while; the client waits
    req_.body = std::move(parser_->get().body());
    auto self = shared_from_this();
    asio::post(*server_->workers, [self] {
      auto res = std::make_shared<Response>();
      self->server_->Dispatch(self->req_, *res);
      asio::post(self->stream_.get_executor(), [self, res] { self->Write(*res, !self->keep_alive_); });
    });
  }

  // Answers with a Cloud Storage error body and ends the connection: the rest of what the
  // client sends is not kept.
  void Refuse(int status, const char* message) {
    Response res;
    StorageFailure(res, status, message);
    Write(res, true, /*linger=*/true);
  }

  // After a refusal the client may still be sending: reading (and dropping) a little more for
  // a moment before closing lets it read the answer instead of a reset.
  void Linger(bool first = true) {
    if (first) {
      boost::system::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream_.expires_after(std::chrono::seconds(2));  // for the whole of it
      scratch_.resize(64 * 1024);
    }
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->lingered_ += n;
                              if (ec || self->lingered_ > (64u << 20)) return self->Shut();
                              self->Linger(false);
                            });
  }

  void Write(const Response& res, bool close, bool linger = false) {
    if (closed_) return;
    auto msg = std::make_shared<bhttp::response<bhttp::string_body>>();
    msg->result(static_cast<unsigned>(res.status));
    msg->reason(StatusText(res.status));
    msg->version(11);
    for (const auto& [k, v] : res.headers) msg->set(k, v);
    if (!res.content_type.empty()) msg->set(bhttp::field::content_type, res.content_type);
    msg->body() = res.body;
    msg->keep_alive(!close);
    msg->prepare_payload();
    stream_.expires_after(Options().write_timeout);
    bhttp::async_write(stream_, *msg,
                       [self = shared_from_this(), msg, close, linger](beast::error_code ec, std::size_t) {
                         if (!ec && linger) return self->Linger();
                         if (ec || close) return self->Shut();
                         self->ReadHeader(false);
                       });
  }

  void Shut() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  Impl* server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Request req_;
  bool keep_alive_ = false;
  bool closed_ = false;
  std::vector<char> scratch_;
  size_t lingered_ = 0;
  std::string remote_addr_;
  int remote_port_ = 0;
};

size_t HttpServer::Impl::BodyLimit(Request& req) {
  for (const auto& route : routes) {
    if (!route.callable) continue;
    std::smatch m;
    if (!std::regex_match(req.path, m, route.pattern)) continue;
    req.matches.assign(m.begin(), m.end());
    // The token is checked before the body is read: only a signed-in caller (or one that the
    // callable itself admits from the header) may send a large body.
    req.sent_token = req.HasHeader("Authorization");
    if (req.sent_token) {
      const std::string token = BearerToken(req.Header("Authorization"), /*allow_firebase=*/false);
      if (!token.empty()) req.token = tokens->VerifyIdToken(token).token;
      if (req.token) return options.max_body_bytes;
    }
    auto callable = FindCallable(req);
    if (callable && callable->large_body_gate && callable->large_body_gate(req.Header("X-Vantor-Tool-Key")))
      return options.max_body_bytes;
    return std::min(options.max_body_bytes, options.max_anonymous_body_bytes);
  }
  return std::min(options.max_body_bytes, kSmallBodyBytes);
}

void HttpServer::Impl::Dispatch(Request& req, Response& res) {
  try {
    const auto verb = bhttp::string_to_verb(req.method);
    for (const auto& route : routes) {
      if (route.method != verb) continue;
      std::smatch m;
      if (!std::regex_match(req.path, m, route.pattern)) continue;
      if (!route.callable) req.matches.assign(m.begin(), m.end());
      route.handler(req, res);
      return;
    }
    StorageFailure(res, 404, "Not Found.");
  } catch (const std::exception&) {
    SendJson(res, 500, {{"error", {{"status", "INTERNAL"}, {"message", "INTERNAL"}}}});
  }
}

void HttpServer::Impl::Accept() {
  acceptor->async_accept(asio::make_strand(*io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;  // stopping
    if (!ec) {
      std::shared_ptr<Connection> conn;
      {
        std::lock_guard lock(mu);
        if (stopping) return;
        // Forget the connections that are over.
        connections.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
        if (connections.size() < options.max_connections) {
          conn = std::make_shared<Connection>(this, std::move(socket));
          connections.push_back(conn);
        }
      }
      if (conn) {
        conn->Start();
      } else {
        boost::system::error_code ignored;
        socket.close(ignored);  // too many at once: this one is turned away
      }
    }
    Accept();
  });
}

HttpServer::HttpServer(HttpOptions options, std::shared_ptr<auth::TokenService> tokens,
                       std::shared_ptr<files::ObjectStore> storage)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->tokens = std::move(tokens);
  impl_->storage = std::move(storage);
  if (!impl_->tokens) throw std::invalid_argument("HttpServer needs a token service");
  auto* im = impl_.get();
  using V = bhttp::verb;
  auto add = [im](V method, const char* pattern, Impl::Handler h, bool callable = false) {
    im->routes.push_back({method, std::regex(pattern), std::move(h), callable});
  };
  add(V::post, "/identitytoolkit\\.googleapis\\.com/v1/accounts:signInWithCustomToken",
      [im](Request& q, Response& r) { im->SignIn(q, r, false); });
  add(V::post, "/identitytoolkit\\.googleapis\\.com/v1/accounts:lookup",
      [im](Request& q, Response& r) { im->Lookup(q, r); });
  add(V::post, "/www\\.googleapis\\.com/identitytoolkit/v3/relyingparty/verifyCustomToken",
      [im](Request& q, Response& r) { im->SignIn(q, r, true); });
  add(V::post, "/www\\.googleapis\\.com/identitytoolkit/v3/relyingparty/getAccountInfo",
      [im](Request& q, Response& r) { im->Lookup(q, r); });
  add(V::post, "/securetoken\\.googleapis\\.com/v1/token",
      [im](Request& q, Response& r) { im->Token(q, r); });
  if (im->storage) {
    add(V::get, "/v0/b/[^/]+/o/.+", [im](Request& q, Response& r) { im->GetObject(q, r); });
    add(V::delete_, "/v0/b/[^/]+/o/.+", [im](Request& q, Response& r) { im->DeleteObject(q, r); });
    // Uploads go through the functions only.
    add(V::post, "/v0/b/[^/]+/o/?.*",
        [](Request&, Response& r) { StorageFailure(r, 403, "Permission denied."); });
  }
  add(
      V::post, "/([^/]+)/([^/]+)/([^/]+)", [im](Request& q, Response& r) { im->CallableRoute(q, r); }, true);
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::RegisterCallable(const std::string& name, CallableHandler handler,
                                  LargeBodyGate large_body_gate) {
  auto callable = std::make_shared<Impl::Callable>();
  callable->handler = std::move(handler);
  callable->large_body_gate = std::move(large_body_gate);
  std::lock_guard lock(impl_->mu);
  impl_->callables[name] = std::move(callable);
}

int HttpServer::Bind() {
  auto* im = impl_.get();
  std::lock_guard lock(im->mu);
  if (im->acceptor) return im->port;
  im->io = std::make_unique<asio::io_context>();
  im->acceptor = std::make_unique<tcp::acceptor>(*im->io);
  const std::string where = im->options.host + ":" + std::to_string(im->options.port);
  try {
    const auto address = asio::ip::make_address(im->options.host);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(im->options.port));
    im->acceptor->open(endpoint.protocol());
    // SO_REUSEADDR and never SO_REUSEPORT: a restart binds at once even while closed
    // connections linger in TIME_WAIT, and a second server on a port that is in use fails
    // instead of sharing the traffic.
    im->acceptor->set_option(asio::socket_base::reuse_address(true));
    im->acceptor->bind(endpoint);
    im->acceptor->listen(asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    im->acceptor.reset();
    im->io.reset();
    throw std::runtime_error("cannot bind " + where + ": " + e.code().message());
  }
  im->port = im->acceptor->local_endpoint().port();
  if (im->storage) im->storage->SetPublicBase("http://" + im->options.host + ":" + std::to_string(im->port));
  return im->port;
}

int HttpServer::Start() {
  Bind();
  auto* im = impl_.get();
  std::lock_guard lock(im->mu);
  if (im->started) return im->port;
  im->work =
      std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(im->io->get_executor());
  im->workers = std::make_unique<asio::thread_pool>(std::max<size_t>(1, im->options.worker_threads));
  im->started = true;
  im->stopping = false;
  im->Accept();
  for (size_t i = 0; i < std::max<size_t>(1, im->options.io_threads); ++i)
    im->io_threads.emplace_back([im] { im->io->run(); });
  return im->port;
}

void HttpServer::Stop() {
  auto* im = impl_.get();
  std::list<std::weak_ptr<Impl::Connection>> open;
  {
    std::lock_guard lock(im->mu);
    if (!im->started) {
      im->acceptor.reset();  // bound, never served
      im->io.reset();
      return;
    }
    im->started = false;
    im->stopping = true;
    open.swap(im->connections);
  }
  // The I/O threads stop first; then, with nothing else touching them, the listening socket
  // and every open connection close: a slow or idle client cannot hold the stop up. Requests
  // already with a worker run to their end; their answers are never written.
  im->work.reset();
  im->io->stop();
  for (auto& t : im->io_threads) t.join();
  im->io_threads.clear();
  boost::system::error_code ignored;
  im->acceptor->close(ignored);
  for (auto& weak : open)
    if (auto conn = weak.lock()) conn->Close();
  im->workers->join();
  im->workers.reset();
  im->acceptor.reset();
  im->io.reset();  // drops what was still queued, and with it the last connections
}

int HttpServer::port() const { return impl_->port; }
std::string HttpServer::base_url() const {
  return "http://" + impl_->options.host + ":" + std::to_string(port());
}
std::string HttpServer::functions_base_url() const {
  return base_url() + "/" + impl_->options.project_id + "/" + impl_->options.region;
}
const HttpOptions& HttpServer::options() const { return impl_->options; }

}  // namespace vantor::cloud::http

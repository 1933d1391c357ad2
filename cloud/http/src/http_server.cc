// The HTTP/1.1 server on cpp-httplib. Routes, in the order they are tried:
//   POST /identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken   sign-in
//   POST /identitytoolkit.googleapis.com/v1/accounts:lookup                  the signed-in user
//   POST /www.googleapis.com/identitytoolkit/v3/relyingparty/verifyCustomToken (older clients)
//   POST /www.googleapis.com/identitytoolkit/v3/relyingparty/getAccountInfo    (older clients)
//   POST /securetoken.googleapis.com/v1/token                                 ID-token refresh
//   GET|DELETE /v0/b/<bucket>/o/<name>                                        storage objects
//   POST /<project>/<region>/<function>                                       callable functions
// Nothing here logs a token, a body or an authorization header.
#include "vantor/cloud/http_server.h"

#include "vantor/cloud/callable_status.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "http_util.h"
#include "vantor/cloud/object_store.h"

namespace vantor::cloud::http {

using nlohmann::json;

int HttpStatusOf(std::string_view s) { return CallableHttpStatus(s, 400); }

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), kJson);
}

void CallableFailure(httplib::Response& res, const std::string& status, const std::string& message,
                     const json& details = nullptr) {
  json err = {{"status", status}, {"message", message}};
  if (!details.is_null()) err["details"] = details;
  SendJson(res, HttpStatusOf(status), {{"error", err}});
}

// Firebase Authentication's REST error body.
void AuthFailure(httplib::Response& res, const std::string& code, int http = 400) {
  SendJson(res, http,
           {{"error",
             {{"code", http},
              {"message", code},
              {"errors", json::array({{{"message", code}, {"domain", "global"}, {"reason", "invalid"}}})},
              {"status", http == 400 ? "INVALID_ARGUMENT" : "PERMISSION_DENIED"}}}});
}

// Cloud Storage's error body.
void StorageFailure(httplib::Response& res, int http, const char* message) {
  SendJson(res, http, {{"error", {{"code", http}, {"message", message}}}});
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

}  // namespace

struct HttpServer::Impl {
  HttpOptions options;
  std::shared_ptr<auth::TokenService> tokens;
  std::shared_ptr<files::ObjectStore> storage;
  httplib::Server server;
  std::thread thread;
  std::atomic<int> port{0};
  std::mutex mu;
  std::map<std::string, std::shared_ptr<CallableHandler>> callables;
  bool started = false;

  bool ApiKeyOk(const httplib::Request& req) const {
    if (options.api_key.empty()) return req.has_param("key");
    return ConstantTimeEqual(req.get_param_value("key"), options.api_key);
  }

  // The JSON or form body of an auth request, as an object.
  static json AuthBody(const httplib::Request& req) {
    const std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
      json out = json::object();
      for (const auto& [k, v] : ParseForm(req.body)) out[k] = v;
      return out;
    }
    json body = json::parse(req.body, nullptr, false);
    return body.is_object() ? body : json::object();
  }

  void SignIn(const httplib::Request& req, httplib::Response& res, bool v3) {
    if (!ApiKeyOk(req)) return AuthFailure(res, "API key not valid. Please pass a valid API key.");
    json body = AuthBody(req);
    std::string token = body.value("token", "");
    try {
      auto s = tokens->SignInWithCustomToken(token);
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

  void Lookup(const httplib::Request& req, httplib::Response& res, bool v3) {
    if (!ApiKeyOk(req)) return AuthFailure(res, "API key not valid. Please pass a valid API key.");
    json body = AuthBody(req);
    auto v = tokens->VerifyIdToken(body.value("idToken", ""));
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
    SendJson(
        res, 200,
        {{"kind", v3 ? "identitytoolkit#GetAccountInfoResponse" : "identitytoolkit#GetAccountInfoResponse"},
         {"users", json::array({user})}});
  }

  void Token(const httplib::Request& req, httplib::Response& res) {
    if (!ApiKeyOk(req)) return AuthFailure(res, "API key not valid. Please pass a valid API key.");
    json body = AuthBody(req);
    const std::string grant = body.value("grant_type", body.value("grantType", ""));
    if (grant != "refresh_token")
      return AuthFailure(res, grant.empty() ? "MISSING_GRANT_TYPE" : "INVALID_GRANT_TYPE");
    try {
      auto s = tokens->Refresh(body.value("refresh_token", body.value("refreshToken", "")));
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
  std::optional<auth::IdToken> StorageCaller(const httplib::Request& req, httplib::Response& res) {
    std::string token = BearerToken(req.get_header_value("Authorization"), /*allow_firebase=*/true);
    if (token.empty()) {
      StorageFailure(res, 401, "Unauthorized.");
      return std::nullopt;
    }
    auto v = tokens->VerifyIdToken(token);
    if (!v) {
      StorageFailure(res, 401, "Unauthorized.");
      return std::nullopt;
    }
    return v.token;
  }

  // The object name of a storage request, decoded exactly once from the raw target.
  std::optional<std::string> ObjectName(const httplib::Request& req) const {
    std::string target = req.target;
    if (auto q = target.find('?'); q != std::string::npos) target.resize(q);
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

  void GetObject(const httplib::Request& req, httplib::Response& res) {
    auto name = ObjectName(req);
    if (!name) return StorageFailure(res, 400, "Invalid object name.");
    const bool media = req.get_param_value("alt") == "media";
    if (req.has_param("sig") || req.has_param("expires")) {
      // A signed link: the signature stands in for a token, for the download only.
      int64_t expires = 0;
      try {
        expires = std::stoll(req.get_param_value("expires"));
      } catch (const std::exception&) {
        return StorageFailure(res, 403, "Permission denied.");
      }
      if (!media || !storage->VerifyLink(*name, expires, req.get_param_value("sig")))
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
    res.set_header("Cache-Control", "private, max-age=0");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(*bytes), info.content_type.c_str());
  }

  void DeleteObject(const httplib::Request& req, httplib::Response& res) {
    auto name = ObjectName(req);
    if (!name) return StorageFailure(res, 400, "Invalid object name.");
    auto caller = StorageCaller(req, res);
    if (!caller) return;
    if (!MayTouch(*caller, *name)) return StorageFailure(res, 403, "Permission denied.");
    if (!storage->Delete(*name)) return StorageFailure(res, 404, "Not Found.");
    res.status = 204;
  }

  void Callable(const httplib::Request& req, httplib::Response& res) {
    const std::string& project = req.matches[1];
    const std::string& region = req.matches[2];
    const std::string function = req.matches[3];
    std::shared_ptr<CallableHandler> handler;
    {
      std::lock_guard lock(mu);
      if (auto it = callables.find(function); it != callables.end()) handler = it->second;
    }
    if (project != options.project_id || region != options.region || !handler)
      return CallableFailure(res, "NOT_FOUND", "Not Found");
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
      return CallableFailure(res, "INVALID_ARGUMENT", "Bad Request");
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("data"))
      return CallableFailure(res, "INVALID_ARGUMENT", "Bad Request");

    CallableContext ctx;
    ctx.function = function;
    ctx.peer = req.remote_addr + ":" + std::to_string(req.remote_port);
    if (req.has_header("Authorization")) {
      // A token that was sent must be good: a bad one is refused, never treated as none.
      std::string token = BearerToken(req.get_header_value("Authorization"), /*allow_firebase=*/false);
      auto v = token.empty() ? auth::VerifyResult{} : tokens->VerifyIdToken(token);
      if (!v) return CallableFailure(res, "UNAUTHENTICATED", "Unauthenticated");
      ctx.auth = std::move(v.token);
    }
    try {
      json result = (*handler)(body["data"], ctx);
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

HttpServer::HttpServer(HttpOptions options, std::shared_ptr<auth::TokenService> tokens,
                       std::shared_ptr<files::ObjectStore> storage)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->tokens = std::move(tokens);
  impl_->storage = std::move(storage);
  if (!impl_->tokens) throw std::invalid_argument("HttpServer needs a token service");
  auto* im = impl_.get();
  auto& s = im->server;
  s.set_payload_max_length(im->options.max_body_bytes);
  s.set_read_timeout(30, 0);
  s.set_write_timeout(30, 0);
  s.set_keep_alive_max_count(1000);

  s.Post("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken",
         [im](const httplib::Request& q, httplib::Response& r) { im->SignIn(q, r, false); });
  s.Post("/identitytoolkit.googleapis.com/v1/accounts:lookup",
         [im](const httplib::Request& q, httplib::Response& r) { im->Lookup(q, r, false); });
  s.Post("/www.googleapis.com/identitytoolkit/v3/relyingparty/verifyCustomToken",
         [im](const httplib::Request& q, httplib::Response& r) { im->SignIn(q, r, true); });
  s.Post("/www.googleapis.com/identitytoolkit/v3/relyingparty/getAccountInfo",
         [im](const httplib::Request& q, httplib::Response& r) { im->Lookup(q, r, true); });
  s.Post("/securetoken.googleapis.com/v1/token",
         [im](const httplib::Request& q, httplib::Response& r) { im->Token(q, r); });
  if (im->storage) {
    s.Get(R"(/v0/b/[^/]+/o/.+)",
          [im](const httplib::Request& q, httplib::Response& r) { im->GetObject(q, r); });
    s.Delete(R"(/v0/b/[^/]+/o/.+)",
             [im](const httplib::Request& q, httplib::Response& r) { im->DeleteObject(q, r); });
    // Uploads go through the functions only.
    s.Post(R"(/v0/b/[^/]+/o/?.*)", [](const httplib::Request&, httplib::Response& r) {
      StorageFailure(r, 403, "Permission denied.");
    });
  }
  s.Post(R"(/([^/]+)/([^/]+)/([^/]+))",
         [im](const httplib::Request& q, httplib::Response& r) { im->Callable(q, r); });
  s.set_error_handler([](const httplib::Request&, httplib::Response& r) {
    if (r.body.empty()) {
      if (r.status == 404)
        StorageFailure(r, 404, "Not Found.");
      else if (r.status == 413)
        StorageFailure(r, 413, "Payload Too Large.");
    }
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& r, std::exception_ptr) {
    SendJson(r, 500, {{"error", {{"status", "INTERNAL"}, {"message", "INTERNAL"}}}});
  });
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::RegisterCallable(const std::string& name, CallableHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->callables[name] = std::make_shared<CallableHandler>(std::move(handler));
}

int HttpServer::Start() {
  auto* im = impl_.get();
  std::lock_guard lock(im->mu);
  if (im->started) return im->port;
  int port = im->options.port;
  if (port == 0) {
    port = im->server.bind_to_any_port(im->options.host);
    if (port <= 0) throw std::runtime_error("cannot bind an HTTP port on " + im->options.host);
  } else if (!im->server.bind_to_port(im->options.host, port)) {
    throw std::runtime_error("cannot bind " + im->options.host + ":" + std::to_string(port));
  }
  im->port = port;
  im->started = true;
  im->thread = std::thread([im] { im->server.listen_after_bind(); });
  for (int i = 0; i < 5000 && !im->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (im->storage) im->storage->SetPublicBase("http://" + im->options.host + ":" + std::to_string(port));
  return port;
}

void HttpServer::Stop() {
  auto* im = impl_.get();
  {
    std::lock_guard lock(im->mu);
    if (!im->started) return;
    im->started = false;
  }
  im->server.stop();
  if (im->thread.joinable()) im->thread.join();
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

// A small blocking HTTP client over libcurl (loaded at the first request) for the backend's REST
// paths. Call it from a worker thread (runAsync), never from the UI thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantor::backend {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long connectTimeoutMs = 10000;
  long totalTimeoutMs = 60000;
};

struct HttpResponse {
  long status = 0;  // 0 when no answer came
  std::string body;
  std::string error;  // the transport's failure, when there was one
};

HttpResponse performHttp(const HttpRequest& request);

// Percent-encodes every byte but unreserved characters (object names in storage paths).
std::string percentEncode(const std::string& text);

// "http://host:port" or "https://host": refuses plain HTTP to anything but loopback, where it
// would carry tokens in the clear.
bool isAllowedEndpoint(const std::string& url);

}  // namespace vantor::backend

/*
 * Sends one HTTP request on a libcurl handle of its own and waits for the answer. performHttp()
 * checks the address first, then takes the function table that curlLibrary() fills once per
 * process, so a refused address does not load the library. Failures on the way are reported in the
 * response's error text. Requests share only that table, which does not change once filled.
 */
#include "vantor/backend/http.h"

#include <curl/curl.h>

#include <QLibrary>
#include <cctype>
#include <type_traits>

namespace vantor::backend {
namespace {

// libcurl calls this for each piece of the body, so it appends. Returning any number other than
// size * count would make libcurl end the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// libcurl's functions, found in the library at the first request: the program loads libcurl
// (and the TLS, LDAP and SSH libraries behind it) only once it talks to the backend over HTTP,
// never on a start that does not.
struct Curl {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  std::string failure;  // why the library is not there; empty when it is
};

const Curl& curlLibrary() {
  // The static is filled once while other threads wait, so globalInit has run before a handle is
  // made. A failed load is kept too: later requests get the same failure without a new try.
  static const Curl loaded = [] {
    Curl functions;
    // Its name on Linux, then its usual names on Windows. It stays loaded until the process ends.
    QLibrary library(QStringLiteral("curl"), 4);
    for (const char* name : {"libcurl", "libcurl-4"}) {
      if (library.load()) break;
      library.setFileName(QString::fromLatin1(name));
    }
    bool complete = true;
    auto resolve = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
      complete = complete && function;
    };
    resolve(functions.globalInit, "curl_global_init");
    resolve(functions.easyInit, "curl_easy_init");
    resolve(functions.easySetopt, "curl_easy_setopt");
    resolve(functions.easyPerform, "curl_easy_perform");
    resolve(functions.easyGetinfo, "curl_easy_getinfo");
    resolve(functions.easyStrerror, "curl_easy_strerror");
    resolve(functions.easyCleanup, "curl_easy_cleanup");
    resolve(functions.slistAppend, "curl_slist_append");
    resolve(functions.slistFreeAll, "curl_slist_free_all");
    if (!complete) {
      functions.failure = "cannot load libcurl: " + library.errorString().toStdString();
    } else {
      functions.globalInit(CURL_GLOBAL_DEFAULT);
    }
    return functions;
  }();
  return loaded;
}

std::string hostOf(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  std::string rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

bool isAllowedEndpoint(const std::string& url) {
  if (url.rfind("https://", 0) == 0) return true;
  if (url.rfind("http://", 0) != 0) return false;
  const std::string host = hostOf(url);
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

std::string percentEncode(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 128 up give isalnum no negative argument and the table no
  // negative index: the byte 0xC3 splits into 12 and 3 and gives "%C3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

HttpResponse performHttp(const HttpRequest& request) {
  HttpResponse response;
  if (!isAllowedEndpoint(request.url)) {
    response.error = "refused: plain HTTP is only for loopback";
    return response;
  }
  const Curl& library = curlLibrary();
  if (!library.failure.empty()) {
    response.error = library.failure;
    return response;
  }
  CURL* curl = library.easyInit();
  if (!curl) {
    response.error = "cannot start an HTTP client";
    return response;
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = library.slistAppend(headers, (name + ": " + value).c_str());

  library.easySetopt(curl, CURLOPT_URL, request.url.c_str());
  library.easySetopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // POSTFIELDS alone would make this a POST; CUSTOMREQUEST above keeps the name of a PUT or PATCH.
  // A POST with an empty body comes here too and is sent with length 0. libcurl keeps only the
  // pointer, so the body must outlive the transfer, and the explicit size lets it hold zero bytes.
  if (request.method == "POST" || !request.body.empty()) {
    library.easySetopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    library.easySetopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  library.easySetopt(curl, CURLOPT_HTTPHEADER, headers);
  library.easySetopt(curl, CURLOPT_WRITEFUNCTION, collect);
  library.easySetopt(curl, CURLOPT_WRITEDATA, &response.body);
  library.easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  library.easySetopt(curl, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
  library.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back as an ordinary 3xx answer; following it would lead to an address that
  // isAllowedEndpoint() has not checked.
  library.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  library.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Loopback needs no proxy, and a proxy must not see our tokens.
  library.easySetopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");

  const CURLcode result = library.easyPerform(curl);
  // CURLE_OK means that an answer came, whatever its status: a 404 sets status and leaves error
  // empty. After a failure, body may still hold the part received before it.
  if (result == CURLE_OK) {
    library.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  } else {
    response.error = library.easyStrerror(result);
    response.status = 0;
  }
  // The handle uses this list during the transfer without copying it, so it is freed only
  // afterwards.
  library.slistFreeAll(headers);
  library.easyCleanup(curl);
  return response;
}

}  // namespace vantor::backend

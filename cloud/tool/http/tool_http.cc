#include "vantor/cloud/tool_http.h"

#include <fcntl.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "adapters.h"
#include "vantor/cloud/local_cloud.h"
#include "vantor/cloud/private_files.h"
#include "vantor/cloud/tool.h"

namespace vantor::cloud::tool {

using nlohmann::json;

namespace {

constexpr const char* kFunction = "vantorTool";

bool SameKey(const std::string& a, const std::string& b) {
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Encode(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Replaces "--image FILE" (and "--image=FILE") by the file's bytes, so that the server never
// opens a path it was given.
std::vector<std::string> InlineImages(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string path;
    if (args[i] == "--image" && i + 1 < args.size()) {
      path = args[++i];
    } else if (args[i].rfind("--image=", 0) == 0) {
      path = args[i].substr(8);
    } else {
      out.push_back(args[i]);
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    out.push_back("--image-base64");
    out.push_back(Encode(bytes.str()));
  }
  return out;
}

int RunLocal(const std::vector<std::string>& args, const ToolMainOptions& options, std::ostream& out,
             std::ostream& err) {
  LocalCloudOptions o;
  o.data_dir = options.data_dir.string();
  o.project_id = options.project_id;
  std::unique_ptr<LocalCloud> cloud;
  try {
    cloud = LocalCloud::Start(o);  // on free loopback ports, for this command only
  } catch (const std::exception& e) {
    err << "vantor-cloud: no cloud answers at " << options.functions_base_url << ", and the data folder "
        << options.data_dir.string() << " cannot be opened: " << e.what() << "\n";
    return 1;
  }
  functions::CloudTokens tokens(cloud->shared_tokens());
  functions::CloudFiles files(cloud->shared_storage());
  ToolContext context{&cloud->database(), o.project_id, &files, &tokens};
  int rc = RunCommand(args, context, out, err);
  cloud->Stop();
  return rc;
}

}  // namespace

std::string LoadOrCreateToolKey(const std::filesystem::path& data_dir) {
  PreparePrivateFolder(data_dir);
  auto path = data_dir / "tool.key";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    sodium_memzero(raw, sizeof raw);
    bool ok = ::write(fd, hex, 64) == 64 && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
      std::filesystem::remove(path);
      throw std::runtime_error("cannot write " + path.string());
    }
  } else if (errno != EEXIST) {
    throw std::runtime_error("cannot create " + path.string());
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) != 0)
    throw std::runtime_error(path.string() + " must be readable by its owner only");
  std::ifstream in(path);
  std::string key;
  std::getline(in, key);
  if (key.size() != 64) throw std::runtime_error(path.string() + " is damaged");
  return key;
}

void InstallToolCallable(LocalCloud& cloud) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::string key = LoadOrCreateToolKey(cloud.options().data_dir);
  auto tokens = std::make_shared<functions::CloudTokens>(cloud.shared_tokens());
  auto files = std::make_shared<functions::CloudFiles>(cloud.shared_storage());
  Server* db = &cloud.database();
  std::string project = cloud.options().project_id;
  // Images come in the body: a caller that shows the key in its header may send a large one.
  auto gate = [key](const std::string& header) { return SameKey(header, key); };
  cloud.http().RegisterCallable(
      kFunction,
      [key, tokens, files, db, project](const json& data, const http::CallableContext&) {
        if (!data.is_object() || !data.contains("key") || !data["key"].is_string() ||
            !SameKey(data["key"].get<std::string>(), key))
          throw http::CallableError("PERMISSION_DENIED", "The tool key is missing or wrong.");
        if (!data.contains("args") || !data["args"].is_array() || data["args"].size() > 64)
          throw http::CallableError("INVALID_ARGUMENT", "`args` must be a list of texts.");
        std::vector<std::string> args;
        for (const auto& a : data["args"]) {
          if (!a.is_string())
            throw http::CallableError("INVALID_ARGUMENT", "`args` must be a list of texts.");
          args.push_back(a.get<std::string>());
          if (args.back() == "--image" || args.back().rfind("--image=", 0) == 0)
            throw http::CallableError("INVALID_ARGUMENT", "Send images as --image-base64.");
        }
        std::ostringstream out, err;
        ToolContext context{db, project, files.get(), tokens.get()};
        int rc = RunCommand(args, context, out, err);
        return json{{"exitCode", rc}, {"out", out.str()}, {"err", err.str()}};
      },
      gate);
}

int RunToolMain(const std::vector<std::string>& args, const ToolMainOptions& options, std::ostream& out,
                std::ostream& err) {
  if (sodium_init() < 0) {
    err << "vantor-cloud: libsodium cannot start\n";
    return 1;
  }
  std::vector<std::string> sent;
  std::string key;
  try {
    sent = InlineImages(args);
    key = LoadOrCreateToolKey(options.data_dir);
  } catch (const std::exception& e) {
    err << "vantor-cloud: " << e.what() << "\n";
    return 1;
  }
  // scheme://host:port/<path>
  const std::string& url = options.functions_base_url;
  auto scheme_end = url.find("://");
  auto path_start = scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
  if (path_start == std::string::npos) {
    err << "vantor-cloud: the functions address " << url << " is not usable\n";
    return 2;
  }
  httplib::Client client(url.substr(0, path_start));
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(120, 0);
  json body{{"data", {{"key", key}, {"args", sent}}}};
  httplib::Headers headers = {{"X-Vantor-Tool-Key", key}};
  auto res = client.Post(url.substr(path_start) + "/" + kFunction, headers, body.dump(), "application/json");
  if (!res) {
    if (res.error() == httplib::Error::Connection) return RunLocal(args, options, out, err);
    err << "vantor-cloud: the running cloud did not answer: " << httplib::to_string(res.error()) << "\n";
    return 1;
  }
  json answer = json::parse(res->body, nullptr, false);
  if (res->status == 200 && answer.is_object() && answer.contains("result") && answer["result"].is_object()) {
    const json& r = answer["result"];
    out << r.value("out", "");
    err << r.value("err", "");
    return r.value("exitCode", 1);
  }
  std::string message =
      answer.is_object() && answer.contains("error") ? answer["error"].value("message", "") : res->body;
  err << "vantor-cloud: the running cloud refused the command (" << res->status << "): " << message << "\n";
  return 1;
}

}  // namespace vantor::cloud::tool

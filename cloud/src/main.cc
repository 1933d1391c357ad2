// vantor-cloud: the local cloud on the command line.
//   vantor-cloud serve [--host H] [--port N] [--http-port M] [--data DIR] [--project ID]
//                      [--id-token-ttl SECONDS] [--database-only]
//   vantor-cloud patient|admin ... [--data DIR] [--url FUNCTIONS_BASE_URL]
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "vantor/build_settings.h"
#include "vantor/cloud/functions_http.h"
#include "vantor/cloud/local_cloud.h"
#include "vantor/cloud/server.h"
#include "vantor/cloud/tool_http.h"

namespace {

struct Args {
  std::map<std::string, std::string> options;  // "--port" -> "47080"
  std::vector<std::string> positional;
};

// Parses "--name value" and "--name=value" pairs; everything else is positional.
bool ParseArgs(int argc, char** argv, int first, Args* out, std::string* error) {
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      out->positional.push_back(a);
      continue;
    }
    if (a == "--database-only") {  // a flag without a value
      out->options[a] = "yes";
    } else if (auto eq = a.find('='); eq != std::string::npos) {
      out->options[a.substr(0, eq)] = a.substr(eq + 1);
    } else if (i + 1 < argc) {
      out->options[a] = argv[++i];
    } else {
      *error = "missing value for " + a;
      return false;
    }
  }
  return true;
}

std::string DefaultPort() {
  std::string endpoint = vantor::settings::kFirestoreEndpoint;
  auto colon = endpoint.rfind(':');
  return colon == std::string::npos ? "47080" : endpoint.substr(colon + 1);
}

std::string DefaultHttpPort() {
  std::string endpoint = vantor::settings::kHttpEndpoint;
  auto colon = endpoint.rfind(':');
  return colon == std::string::npos ? "47081" : endpoint.substr(colon + 1);
}

// Blocks SIGINT and SIGTERM so that this thread can wait for them; the servers run on threads of
// their own.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

int Serve(const Args& args) {
  for (const auto& [name, value] : args.options) {
    if (name != "--host" && name != "--port" && name != "--http-port" && name != "--data" &&
        name != "--project" && name != "--id-token-ttl" && name != "--database-only") {
      std::cerr << "vantor-cloud serve: unknown option " << name << "\n";
      return 2;
    }
  }
  auto get = [&](const char* name, std::string fallback) {
    auto it = args.options.find(name);
    return it == args.options.end() ? fallback : it->second;
  };
  const std::string host = get("--host", "127.0.0.1");
  const std::string data = get("--data", "vantor-cloud-data");
  const std::string project = get("--project", "");
  int port = 0;
  int http_port = 0;
  int64_t id_token_ttl = 3600;
  try {
    port = std::stoi(get("--port", DefaultPort()));
    // A port picked by the system for the database gets a picked one for HTTP too.
    http_port = std::stoi(get("--http-port", port == 0 ? "0" : DefaultHttpPort()));
    size_t used = 0;
    const std::string ttl = get("--id-token-ttl", "3600");
    id_token_ttl = std::stoll(ttl, &used);
    if (used != ttl.size() || id_token_ttl <= 0) throw std::invalid_argument("ttl");
  } catch (const std::exception&) {
    std::cerr
        << "vantor-cloud serve: --port and --http-port need a number, --id-token-ttl a number of seconds\n";
    return 2;
  }
  const sigset_t signals = StopSignals();
  int sig = 0;

  // The document database alone, without sign-in or access rules: for Firestore clients under
  // test that do not sign in. Never the default.
  if (get("--database-only", "no") == "yes") {
    vantor::cloud::ServerOptions options;
    options.host = host;
    options.port = port;
    options.data_dir = data;
    options.project_id = project;
    vantor::cloud::Server server;
    try {
      port = server.Start(options);
    } catch (const std::exception& e) {
      std::cerr << "vantor-cloud serve: " << e.what() << "\n";
      return 1;
    }
    std::cout << host << ":" << port << std::endl;
    sigwait(&signals, &sig);
    server.Stop();
    return 0;
  }

  vantor::cloud::LocalCloudOptions options;
  options.host = host;
  options.grpc_port = port;
  options.http_port = http_port;
  options.data_dir = data;
  options.id_token_ttl = id_token_ttl;
  if (!project.empty()) options.project_id = project;
  options.region = vantor::settings::functionsRegion;
  options.bucket = vantor::settings::kFirebaseStorageBucket;
  std::unique_ptr<vantor::cloud::LocalCloud> cloud;
  std::shared_ptr<vantor::cloud::functions::FunctionsService> functions;
  try {
    // Every callable is there before the first request is answered.
    cloud = vantor::cloud::LocalCloud::Start(options, [&functions](vantor::cloud::LocalCloud& c) {
      functions = vantor::cloud::functions::InstallFunctions(c);
      vantor::cloud::tool::InstallToolCallable(c);
    });
  } catch (const std::exception& e) {
    std::cerr << "vantor-cloud serve: " << e.what() << "\n";
    return 1;
  }
  // First line: the document database's address; second: the base of the HTTP paths.
  std::cout << host << ":" << cloud->grpc_port() << "\n" << cloud->http().base_url() << std::endl;
  sigwait(&signals, &sig);
  cloud->Stop();
  return 0;
}

// `patient …` and `admin …`: through the running cloud's functions, or on the data folder when
// no cloud answers.
int Tool(int argc, char** argv) {
  std::vector<std::string> args;
  vantor::cloud::tool::ToolMainOptions options;
  options.data_dir = "vantor-cloud-data";
  options.functions_base_url = vantor::settings::functionsBaseUrl;
  options.project_id = vantor::settings::kFirebaseProjectId;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--data" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (a == "--url" && i + 1 < argc) {
      options.functions_base_url = argv[++i];
    } else if (a.rfind("--data=", 0) == 0) {
      options.data_dir = a.substr(7);
    } else if (a.rfind("--url=", 0) == 0) {
      options.functions_base_url = a.substr(6);
    } else {
      args.push_back(a);
    }
  }
  return vantor::cloud::tool::RunToolMain(args, options, std::cout, std::cerr);
}

void Usage() {
  std::cerr << "usage: vantor-cloud serve [--host H] [--port N] [--http-port M] [--data DIR] [--project ID]\n"
               "                          [--id-token-ttl SECONDS] [--database-only]\n"
               "       vantor-cloud patient|admin COMMAND ... [--data DIR] [--url FUNCTIONS_BASE_URL]\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  const std::string command = argv[1];
  if (command == "patient" || command == "admin") return Tool(argc, argv);
  const std::map<std::string, std::function<int(const Args&)>> commands = {
      {"serve", Serve},
  };
  auto it = commands.find(argv[1]);
  if (it == commands.end()) {
    Usage();
    return 2;
  }
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, &args, &error)) {
    std::cerr << "vantor-cloud " << argv[1] << ": " << error << "\n";
    return 2;
  }
  return it->second(args);
}

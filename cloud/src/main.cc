// vantor-cloud: the local cloud on the command line.
//   vantor-cloud serve [--host H] [--port N] [--data DIR] [--project ID]
// Further sub-commands (patient, admin) plug into the same table.
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "vantor/build_settings.h"
#include "vantor/cloud/server.h"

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
    if (auto eq = a.find('='); eq != std::string::npos) {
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

int Serve(const Args& args) {
  for (const auto& [name, value] : args.options) {
    if (name != "--host" && name != "--port" && name != "--data" && name != "--project") {
      std::cerr << "vantor-cloud serve: unknown option " << name << "\n";
      return 2;
    }
  }
  auto get = [&](const char* name, std::string fallback) {
    auto it = args.options.find(name);
    return it == args.options.end() ? fallback : it->second;
  };
  vantor::cloud::ServerOptions options;
  options.host = get("--host", "127.0.0.1");
  options.data_dir = get("--data", "vantor-cloud-data");
  options.project_id = get("--project", "");
  try {
    options.port = std::stoi(get("--port", DefaultPort()));
  } catch (const std::exception&) {
    std::cerr << "vantor-cloud serve: --port needs a number\n";
    return 2;
  }

  // SIGINT and SIGTERM are taken synchronously by this thread; the server runs on gRPC's own.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  vantor::cloud::Server server;
  int port;
  try {
    port = server.Start(options);
  } catch (const std::exception& e) {
    std::cerr << "vantor-cloud serve: " << e.what() << "\n";
    return 1;
  }
  std::cout << options.host << ":" << port << std::endl;

  int sig = 0;
  sigwait(&signals, &sig);
  server.Stop();
  return 0;
}

void Usage() {
  std::cerr << "usage: vantor-cloud serve [--host H] [--port N] [--data DIR] [--project ID]\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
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

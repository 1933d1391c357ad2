// The patient and admin tool beside a running local cloud. While `vantor-cloud serve` holds the
// data folder, the tool must not open it a second time: it sends its command line to the
// running server, which runs it in-process. The server accepts it only with the tool key, a
// random secret kept in the data folder (mode 0600), so only who can read that folder can use
// the tool.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace vantor::cloud {
class LocalCloud;
}

namespace vantor::cloud::tool {

// Reads <data_dir>/tool.key, creating it (0600) at first use. Throws std::runtime_error.
std::string LoadOrCreateToolKey(const std::filesystem::path& data_dir);

// Registers the callable `vantorTool` on the running cloud (its data folder holds the key).
void InstallToolCallable(LocalCloud& cloud);

struct ToolMainOptions {
  std::filesystem::path data_dir;           // the cloud's data folder
  std::string functions_base_url;           // "http://127.0.0.1:<port>/<project>/<region>" of a running cloud
  std::string project_id = "vantor-local";  // when the tool opens the data folder itself
};

// `vantor-cloud patient …` / `vantor-cloud admin …` (args[0] is "patient" or "admin"): sends
// the command to the cloud running at `functions_base_url`; when nothing answers there, opens
// the data folder itself (no server may be running on it then). Image files named by --image
// are read here and sent as bytes. Prints what RunCommand prints and returns its exit code.
int RunToolMain(const std::vector<std::string>& args, const ToolMainOptions& options, std::ostream& out,
                std::ostream& err);

}  // namespace vantor::cloud::tool

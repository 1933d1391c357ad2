// What the engine loads: the asset folder, the ICU data file and the application module inside
// the `data` folder beside the program, and the arguments handed to the module's entry.
#pragma once

#include <string>
#include <vector>

#include "vantor/engine.h"

namespace vantor::windows {

class EngineProject {
 public:
  // `data_folder` relative to the folder of the running program (or absolute). The working
  // directory never takes part: the program may be started from anywhere.
  explicit EngineProject(const std::wstring& data_folder);

  const std::wstring& assets_path() const { return assets_path_; }
  const std::wstring& icu_data_path() const { return icu_data_path_; }
  const std::wstring& module_path() const { return module_path_; }

  const std::vector<std::string>& entrypoint_arguments() const { return entrypoint_arguments_; }
  void set_entrypoint_arguments(std::vector<std::string> arguments) { entrypoint_arguments_ = std::move(arguments); }

  // Creates an engine from this project; null when the engine cannot find what it loads. The
  // texts handed to the engine stay alive as long as this project.
  VantorEngineRef CreateEngine();

  // Claims the per-user data folder for this run (see VantorEngineClaimDataFolder).
  VantorInstanceRole ClaimDataFolder();

 private:
  VantorEngineProperties Properties();

  std::wstring assets_path_;
  std::wstring icu_data_path_;
  std::wstring module_path_;
  std::vector<std::string> entrypoint_arguments_;
  std::vector<const char*> entrypoint_argv_;
};

// The folder of the running program, with no trailing separator.
std::wstring ProgramFolder();

}  // namespace vantor::windows

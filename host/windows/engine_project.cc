/*
 * Works out where the engine's files lie and passes them on in a struct of bare C pointers. The
 * constructor settles the paths once; creating the engine and claiming the data folder each build
 * a fresh struct just before their call. The pointers refer to strings this object holds, so it
 * must stay alive and unchanged while a struct is in use.
 */
#include "engine_project.h"

#include <windows.h>

namespace vantor::windows {

namespace {

bool IsAbsolute(const std::wstring& path) {
  // Two leading separators mark a network path. A drive needs a separator after its colon, so
  // C:data counts as relative.
  if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/')) return true;
  return path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

}  // namespace

std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that was cut off gives the buffer size itself, so only a smaller length means a whole
    // path.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    // Truncated: the program lives under a long path.
    path.resize(path.size() * 2);
  }
  const std::wstring::size_type separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

EngineProject::EngineProject(const std::wstring& data_folder) {
  const std::wstring data = IsAbsolute(data_folder) ? data_folder : ProgramFolder() + L"\\" + data_folder;
  assets_path_ = data + L"\\vantor_assets";
  icu_data_path_ = data + L"\\icudtl.dat";
  module_path_ = data + L"\\app.so";
}

VantorEngineRef EngineProject::CreateEngine() {
  const VantorEngineProperties properties = Properties();
  return VantorEngineCreate(&properties);
}

VantorInstanceRole EngineProject::ClaimDataFolder() {
  const VantorEngineProperties properties = Properties();
  return VantorEngineClaimDataFolder(&properties);
}

VantorEngineProperties EngineProject::Properties() {
  // Clearing first keeps a second call from listing the arguments twice; it also ends the use of
  // an earlier result's argument pointers.
  entrypoint_argv_.clear();
  for (const std::string& argument : entrypoint_arguments_) entrypoint_argv_.push_back(argument.c_str());

  VantorEngineProperties properties{};
  properties.assets_path = assets_path_.c_str();
  properties.icu_data_path = icu_data_path_.c_str();
  properties.module_path = module_path_.c_str();
  properties.entrypoint = nullptr;
  properties.entrypoint_argc = static_cast<int>(entrypoint_argv_.size());
  properties.entrypoint_argv = entrypoint_argv_.empty() ? nullptr : entrypoint_argv_.data();
  return properties;
}

}  // namespace vantor::windows

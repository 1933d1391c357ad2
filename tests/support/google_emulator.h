// Where Google's own Firestore emulator serves for this test run, for tests that hold our client
// or our local cloud to it. CTest starts one emulator for the whole run (the fixture
// `firestore_emulator`) and hands its state folder over in VANTOR_FIRESTORE_EMULATOR_STATE;
// VANTOR_FIRESTORE_EMULATOR=host:port names one started by hand. Each test works in a project
// of its own, so tests running side by side never see each other's documents.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace vantortest {

struct GoogleEmulator {
  std::string address;  // host:port, plain text gRPC and HTTP
  // Why there is none ("" when there is one): one line, for the skip.
  std::string absent;
};

inline GoogleEmulator FindGoogleEmulator() {
  if (const char* address = std::getenv("VANTOR_FIRESTORE_EMULATOR"); address && *address) return {address, {}};
  const char* state = std::getenv("VANTOR_FIRESTORE_EMULATOR_STATE");
  if (!state || !*state)
    return {{}, "Google's Firestore emulator is not set up for this run (no VANTOR_FIRESTORE_EMULATOR_STATE)"};
  std::string line;
  if (std::ifstream address(std::string(state) + "/address"); address && std::getline(address, line) && !line.empty())
    return {line, {}};
  if (std::ifstream absent(std::string(state) + "/absent"); absent && std::getline(absent, line) && !line.empty())
    return {{}, line};
  return {{}, "Google's Firestore emulator did not start for this run"};
}

// A project id no other test of this run uses.
inline std::string FreshProjectId(const std::string& tag) {
  static std::atomic<int> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return tag + "-" + std::to_string(now % 1000000000) + "-" + std::to_string(counter++);
}

}  // namespace vantortest

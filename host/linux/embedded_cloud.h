// The local cloud inside the program: when the build's backend endpoints are on loopback and
// nothing answers there, the program serves them itself, with its data in the per-user data
// folder, so that it needs nothing else to run.
#pragma once

#include <QString>
#include <memory>

namespace vantor::cloud {
class LocalCloud;
namespace functions {
class FunctionsService;
}
}  // namespace vantor::cloud

class EmbeddedCloud {
 public:
  // Starts the local cloud when it is wanted and missing; otherwise holds nothing.
  static std::unique_ptr<EmbeddedCloud> startIfNeeded(const QString& dataFolder);
  ~EmbeddedCloud();

 private:
  EmbeddedCloud(std::unique_ptr<vantor::cloud::LocalCloud> cloud,
                std::shared_ptr<vantor::cloud::functions::FunctionsService> functions);
  std::unique_ptr<vantor::cloud::LocalCloud> cloud_;
  std::shared_ptr<vantor::cloud::functions::FunctionsService> functions_;
};

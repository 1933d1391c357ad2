// Settings for one test of actions whose answers come late: a shorter wait for the answer, and
// the function transports aimed elsewhere (a relay); what was in force comes back at the end.
#pragma once

#include <chrono>
#include <optional>

#include "core/functions/function_transport.h"
#include "ui/action_outcome.h"

namespace vantor::testing {

class ScopedOutcomeSettings {
 public:
  explicit ScopedOutcomeSettings(std::chrono::milliseconds answerLimit) : outcomes_(actionOutcomeSettings()) {
    ActionOutcomeSettings quick = outcomes_;
    quick.answerLimit = answerLimit;
    setActionOutcomeSettings(quick);
  }
  ~ScopedOutcomeSettings() {
    setActionOutcomeSettings(outcomes_);
    if (transports_) setFunctionTransportSettings(*transports_);
  }
  ScopedOutcomeSettings(const ScopedOutcomeSettings&) = delete;
  ScopedOutcomeSettings& operator=(const ScopedOutcomeSettings&) = delete;

  // Function calls go to `baseUrl` and wait at most `responseHeadLimit` for an answer.
  void aimFunctionsAt(const QString& baseUrl, std::chrono::milliseconds responseHeadLimit) {
    if (!transports_) transports_ = functionTransportSettings();
    FunctionTransportSettings settings = *transports_;
    settings.baseUrl = baseUrl;
    settings.responseHeadLimit = responseHeadLimit;
    setFunctionTransportSettings(settings);
  }

 private:
  ActionOutcomeSettings outcomes_;
  std::optional<FunctionTransportSettings> transports_;
};

}  // namespace vantor::testing

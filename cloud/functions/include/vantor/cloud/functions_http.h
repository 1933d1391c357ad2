// Serves the functions over the local cloud's callable route, minting with its token service
// and storing in its file store.
#pragma once

#include <memory>

#include "vantor/cloud/functions.h"

namespace vantor::cloud {
class LocalCloud;
}

namespace vantor::cloud::functions {

// Registers every function on `cloud`'s HTTP server and returns the service behind them. The
// handlers keep the service alive; `cloud` must outlive every call (stopping it ends them).
// `options.project_id` is taken from the cloud.
std::shared_ptr<FunctionsService> InstallFunctions(LocalCloud& cloud, FunctionsOptions options = {});

}  // namespace vantor::cloud::functions

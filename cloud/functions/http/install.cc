#include <iostream>

#include "adapters.h"
#include "vantor/cloud/functions_http.h"
#include "vantor/cloud/local_cloud.h"

namespace vantor::cloud::functions {

namespace {

// "127.0.0.1:50312" -> "127.0.0.1", "[::1]:50312" -> "[::1]": rate limits count per
// address, not per connection.
std::string Address(const std::string& peer) {
  if (!peer.empty() && peer.front() == '[') return peer.substr(0, peer.find(']') + 1);
  auto colon = peer.find(':');
  if (colon == std::string::npos || peer.find(':', colon + 1) != std::string::npos) return peer;
  return peer.substr(0, colon);
}

}  // namespace

std::shared_ptr<FunctionsService> InstallFunctions(LocalCloud& cloud, FunctionsOptions options) {
  options.project_id = cloud.options().project_id;
  // The rate limits' counts live in the data folder and outlive a restart.
  if (options.state_dir.empty()) options.state_dir = cloud.options().data_dir;
  auto service = std::make_shared<FunctionsService>(
      cloud.database(), std::make_shared<CloudTokens>(cloud.shared_tokens()),
      std::make_shared<CloudFiles>(cloud.shared_storage()), std::move(options));
  // Links stored while the cloud served on another address point here from now on.
  if (cloud.http_port() > 0) service->RebasePharmacyImageLinks(cloud.http().base_url());
  for (const auto& name : FunctionsService::FunctionNames()) {
    cloud.http().RegisterCallable(
        name, [service, name](const nlohmann::json& data, const http::CallableContext& ctx) {
          CallerIdentity caller;
          if (ctx.auth) {
            caller.uid = ctx.auth->uid;
            caller.role = ctx.auth->role;
            caller.profile_id = ctx.auth->profile_id;
            caller.device_id = ctx.auth->device_id;
          }
          caller.peer = Address(ctx.peer);
          CallOutcome out = service->Call(name, data, caller);
          if (!out.ok) throw http::CallableError(out.error.status, out.error.message, out.error.details);
          return out.result;
        });
  }
  return service;
}

}  // namespace vantor::cloud::functions

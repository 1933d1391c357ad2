/*
 * Wraps the C++ cloud in two C functions that work on an opaque pointer. Starting fills the
 * cloud's options, builds the cloud with its functions and callable, and gives ownership of a heap
 * object to the caller; stopping takes that ownership back. An exception derived from
 * std::exception becomes a null result with a message instead of crossing the C boundary.
 */
#include "embedded_cloud_library.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "vantor/cloud/functions_http.h"
#include "vantor/cloud/local_cloud.h"
#include "vantor/cloud/tool_http.h"

namespace {

struct RunningCloud {
  std::unique_ptr<vantor::cloud::LocalCloud> cloud;
  // Goes before the cloud it serves in.
  std::shared_ptr<vantor::cloud::functions::FunctionsService> functions;
};

}  // namespace

void* VantorEmbeddedCloudStart(const VantorEmbeddedCloudOptions* options, char* error, size_t error_size) {
  vantor::cloud::LocalCloudOptions cloudOptions;
  cloudOptions.host = options->host;
  cloudOptions.grpc_port = options->grpc_port;
  cloudOptions.http_port = options->http_port;
  cloudOptions.data_dir = options->data_dir;
  cloudOptions.project_id = options->project_id;
  cloudOptions.region = options->region;
  cloudOptions.bucket = options->bucket;
  cloudOptions.api_key = options->api_key;
  try {
    // Made before the cloud, because the callback below stores the functions in it.
    auto running = std::make_unique<RunningCloud>();
    running->cloud =
        vantor::cloud::LocalCloud::Start(cloudOptions, [&running](vantor::cloud::LocalCloud& cloud) {
          running->functions = vantor::cloud::functions::InstallFunctions(cloud);
          vantor::cloud::tool::InstallToolCallable(cloud);
        });
    return running.release();
  } catch (const std::exception& failure) {
    if (error && error_size > 0) std::snprintf(error, error_size, "%s", failure.what());
    return nullptr;
  }
}

void VantorEmbeddedCloudStop(void* cloud) {
  // Owning the object again frees it on return, after Stop has run; null does nothing.
  std::unique_ptr<RunningCloud> running(static_cast<RunningCloud*>(cloud));
  if (running) running->cloud->Stop();
}

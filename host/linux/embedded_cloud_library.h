// The local cloud that the program serves itself, as a library of its own beside the program.
// The host loads it only when nothing answers on the cloud's endpoints, so that a program whose
// cloud runs elsewhere never carries the cloud's servers, database and cryptography.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the cloud serves and where it keeps its data (UTF-8).
typedef struct {
  const char* host;
  int grpc_port;
  int http_port;
  const char* data_dir;
  const char* project_id;
  const char* region;
  const char* bucket;
  const char* api_key;
} VantorEmbeddedCloudOptions;

// Starts serving, with the functions and the patient and admin tool's callable in place before
// the first request is answered. Gives the running cloud, or null with the reason written to
// `error` (at most `error_size` bytes, ending in a zero).
__attribute__((visibility("default"))) void* VantorEmbeddedCloudStart(
    const VantorEmbeddedCloudOptions* options, char* error, size_t error_size);
typedef void* (*VantorEmbeddedCloudStartFunction)(const VantorEmbeddedCloudOptions*, char*, size_t);

// Stops serving and frees the cloud that VantorEmbeddedCloudStart gave.
__attribute__((visibility("default"))) void VantorEmbeddedCloudStop(void* cloud);
typedef void (*VantorEmbeddedCloudStopFunction)(void*);

#ifdef __cplusplus
}
#endif

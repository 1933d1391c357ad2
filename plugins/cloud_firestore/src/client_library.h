// How the plug-in finds the client in its library: the library's file name (without the
// platform's prefix and suffix) and its one entry, which makes a client as createGrpcFirestore
// does and hands it over.
#pragma once

#include "client.h"

namespace vantor::firestore {

inline constexpr const char* kClientLibraryName = "cloud_firestore_client";
inline constexpr const char* kClientLibraryEntry = "VantorFirestoreCreateClient";
using CreateClientFunction = Firestore* (*)(const ClientOptions* options);

}  // namespace vantor::firestore

// The document database client as a library of its own (libcloud_firestore_client.so beside the
// program), which the plug-in loads at the database's first use.
#include "client_library.h"
#include "client.h"

extern "C" __attribute__((visibility("default"))) vantor::firestore::Firestore* VantorFirestoreCreateClient(
    const vantor::firestore::ClientOptions* options) {
  return vantor::firestore::createGrpcFirestore(*options).release();
}

// The document database client behind the `Firestore` interface: Firestore's v1 gRPC API on
// gRPC's callback API. Calls run on gRPC's threads; every result and every snapshot is handed
// to the UI thread through the poster. Create, use and destroy it on the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "vantor/firestore/firestore.h"

namespace vantor::firestore {

struct ClientOptions {
  std::string endpoint;  // host:port
  std::string projectId;
  std::string databaseId = "(default)";
  // Runs a task on the UI thread, in the order posted; callable from any thread.
  std::function<void(std::function<void()>)> poster;
  // Time limit of each one-off call (reads, commits, transaction steps).
  std::chrono::milliseconds callTimeout{60000};
  // Delays between attempts to re-open the live stream after it dropped or could not open (no
  // token that works): the first, growing by half each time up to the last. The last bounds how
  // long listeners stay behind once the service answers again.
  std::chrono::milliseconds reconnectInitial{500};
  std::chrono::milliseconds reconnectMax{5000};

  // How a dead or silent connection is noticed. The live stream is asked a question after
  // `probeAfter` of silence and must answer within `answerTimeout` (as after opening and after
  // each target added); until it does, its listeners are not current: a stalled server or a
  // dead path shows within 7 s. The connection itself is given up later: while calls are open
  // it is pinged after `keepaliveTime` without anything received (30 s, what Google's front
  // ends allow) and dropped when the ping is not answered within `keepaliveTimeout`. A server
  // that is only frozen keeps the writes sent to it meanwhile and takes them up as it wakes;
  // dropping the connection sooner would throw them away.
  std::chrono::milliseconds keepaliveTime{30000};
  std::chrono::milliseconds keepaliveTimeout{20000};
  std::chrono::milliseconds probeAfter{3000};
  std::chrono::milliseconds answerTimeout{4000};
};

// Loopback hosts ("127.x.x.x", "localhost", "::1") get a plain channel, every other host TLS.
bool isLoopbackEndpoint(const std::string& endpoint);

std::unique_ptr<Firestore> createGrpcFirestore(ClientOptions options);

}  // namespace vantor::firestore

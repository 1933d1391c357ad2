// From a Commit made by another client (a plain gRPC stub) to the document database client's
// snapshot callback on the UI thread, for a listened query whose result holds 1, 50, 500 or
// 20,000 documents (where the cost of placing a change in the ordered result shows). The server is the local
// cloud, in this process, on a loopback port.
//
//   CommitToSnapshot/N: one iteration = one Commit changing one document of the result, timed
//                       until the callback has the new snapshot (p50 and p99 in the counters).
#include <benchmark/benchmark.h>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <vector>

#include "client.h"
#include "vantor/cloud/server.h"

namespace {

namespace fsv1 = google::firestore::v1;
using Clock = std::chrono::steady_clock;
using namespace vantor::firestore;

const std::string kDb = "projects/vantor-local/databases/(default)";

fsv1::Write Order(int i, int64_t revision) {
  fsv1::Write w;
  auto* d = w.mutable_update();
  d->set_name(kDb + "/documents/orders/o" + std::to_string(i));
  auto& f = *d->mutable_fields();
  f["status"].set_string_value("pending");
  f["opaque_order_id"].set_boolean_value(true);
  f["order_governorate"].set_string_value("واسط");
  f["created_at"].mutable_timestamp_value()->set_seconds(1700000000 + i);
  f["patient_display_name"].set_string_value("مريض");
  f["patient_area_address"].set_string_value("حي");
  f["revision"].set_integer_value(revision);
  return w;
}

void CommitToSnapshot(benchmark::State& state) {
  const int docs = static_cast<int>(state.range(0));
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("vantor-fsc-bench-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  vantor::cloud::Server server;
  const int port = server.Start("127.0.0.1", 0, dir.string());
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);

  auto other = fsv1::Firestore::NewStub(grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials()));
  for (int from = 0; from < docs; from += 500) {  // a commit takes at most 500 writes
    fsv1::CommitRequest req;
    req.set_database(kDb);
    for (int i = from; i < std::min(docs, from + 500); ++i) *req.add_writes() = Order(i, 0);
    fsv1::CommitResponse resp;
    grpc::ClientContext ctx;
    if (!other->Commit(&ctx, req, &resp).ok()) state.SkipWithError("seeding failed");
  }

  ClientOptions options;
  options.endpoint = endpoint;
  options.projectId = "vantor-local";
  options.poster = [](std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  };
  auto db = createGrpcFirestore(std::move(options));
  int snapshots = 0;
  ListenerRegistration reg =
      db->listen(db->collection("orders")
                     .whereEqualTo("status", "pending")
                     .whereEqualTo("opaque_order_id", true)
                     .whereIn("order_governorate", {QStringLiteral("واسط"), QStringLiteral("الكل")})
                     .orderBy("created_at", Direction::Descending),
                 [&](const QuerySnapshot& snap) {
                   if (snap.size() == docs) ++snapshots;
                 });
  auto spinUntil = [&](int wanted) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (snapshots < wanted && Clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    return snapshots >= wanted;
  };
  if (!spinUntil(1)) state.SkipWithError("no first snapshot");

  std::vector<double> samples;
  int64_t revision = 0;
  for (auto _ : state) {
    fsv1::CommitRequest req;
    req.set_database(kDb);
    ++revision;
    *req.add_writes() = Order(static_cast<int>(revision % docs), revision);
    fsv1::CommitResponse resp;
    grpc::ClientContext ctx;
    std::atomic<bool> committed{false};
    const int wanted = snapshots + 1;
    const auto start = Clock::now();
    other->async()->Commit(&ctx, &req, &resp, [&](grpc::Status) { committed = true; });
    if (!spinUntil(wanted)) {
      state.SkipWithError("no snapshot for a commit");
      break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
    while (!committed) QThread::yieldCurrentThread();
  }
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
  reg.remove();
  db.reset();
  server.Stop();
  std::filesystem::remove_all(dir);
}
BENCHMARK(CommitToSnapshot)
    ->Arg(1)
    ->Arg(50)
    ->Arg(500)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  grpc_init();
  {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  grpc_shutdown_blocking();
  return 0;
}

// The local cloud side by side with Google's own Firestore emulator: the same workload, through
// the program's own database client, against each server in one run, and a table of both figures
// and their ratio at the end. Where the emulator is not installed, the local cloud runs alone and
// one line says why.
//
//   Load/<server>:    10,000 orders written in 20 batches of 500, one after the other (seconds).
//   Commit/<server>:  one order updated per commit, one after the other (p50 and p99, ms).
//   Get/<server>:     one order read, one after the other (p50, ms).
//   Transaction/<server>: the program's own kind of transaction, one order read and written back
//                     (begin, read, commit; p50 and p99, ms).
//   Query/<server>:   a query whose answer is all 10,000 orders, newest first (p50, ms).
//   RawQuery/<server>: the same query as a bare RunQuery call, its answer read and dropped: the
//                     server's share without the client's decoding (p50, ms).
//   FeedQuery/<server>: the desk's own feed query for one governorate over the 10,000 orders (a
//                     tenth of them pending; p50, ms).
//   FanOut/<server>:  from sending one commit until each of 20 clients listening on the same
//                     query has the snapshot with its change (p50, ms).
//
// The emulator is the one named by VANTOR_FIRESTORE_EMULATOR (host:port), or else one this
// benchmark starts for its run with tests/support/firestore_emulator.py. Our cloud runs as a
// process of its own too (the build's, or the executable VANTOR_CLOUD_BINARY names, to compare
// two builds of it) (`vantor-cloud serve --database-only`, without access rules, as the
// emulator runs): a server inside this process would share gRPC's threads with the client.
#include <benchmark/benchmark.h>
#include <grpc/grpc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "desk/records/record_queries.h"
#include "firestore_servers.h"
#include "vantor/firestore/firestore.h"

namespace {

using namespace vantor::firestore;
using vantortest::DatabaseServer;
using vantortest::FirestoreServer;

constexpr int kOrders = 10000;
constexpr int kListeners = 20;
const QStringList kGovernorates = {
    QStringLiteral("بغداد"), QStringLiteral("البصرة"),  QStringLiteral("نينوى"),
    QStringLiteral("أربيل"), QStringLiteral("النجف"),   QStringLiteral("كربلاء"),
    QStringLiteral("بابل"),  QStringLiteral("واسط"),    QStringLiteral("ذي قار"),
    QStringLiteral("ميسان"), QStringLiteral("المثنى"),  QStringLiteral("القادسية"),
    QStringLiteral("ديالى"), QStringLiteral("الأنبار"), QStringLiteral("صلاح الدين"),
    QStringLiteral("كركوك"), QStringLiteral("دهوك"),    QStringLiteral("السليمانية"),
    QStringLiteral("حلبجة")};

template <typename T>
T wait(QFuture<T> future) {
  while (!future.isFinished()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!future.isFinished()) QThread::usleep(50);
  }
  if constexpr (std::is_void_v<T>)
    future.waitForFinished();
  else
    return future.result();
}

// Runs the event loop until `done` holds; false when a minute passed first.
template <typename Done>
bool spinUntil(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done()) QThread::usleep(20);
  }
  return true;
}

std::unique_ptr<Firestore> makeClient(const DatabaseServer& server) {
  ClientOptions options;
  options.endpoint = server.address();
  options.projectId = server.project();
  options.poster = [](std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  };
  options.callTimeout = std::chrono::seconds(120);
  auto db = createGrpcFirestore(std::move(options));
  db->setTokenProvider([] { return QStringLiteral("owner"); });
  return db;
}

// Most orders finished, a tenth pending, spread over the governorates and "الكل".
QVariantMap order(int n, bool pending = false) {
  return {
      {"order_id", QStringLiteral("o%1").arg(n)},
      {"status", pending || n % 10 == 0 ? QStringLiteral("pending") : QStringLiteral("dispensed")},
      {"opaque_order_id", true},
      {"order_governorate", n % 25 == 0 ? QStringLiteral("الكل") : kGovernorates[n % kGovernorates.size()]},
      {"created_at", QVariant::fromValue(Timestamp{1700000000 + n, 0})},
      {"patient_display_name", QStringLiteral("مريض")},
      {"patient_area_address", QStringLiteral("حي")},
      {"ignored_by", QVariantList{}}};
}

Query newestFirst(const QString& collection) {
  return Query(collection).orderBy("created_at", Direction::Descending);
}

// The desk's feed of one governorate, over a collection of the benchmark's own.
Query feedOf(const QString& collection) {
  const Query feed = vantor::requestFeedQuery(QStringList{QStringLiteral("واسط")});
  Query query(collection);
  for (const Filter& f : feed.filters()) query = query.where(f.field, f.op, f.value);
  for (const OrderBy& o : feed.orders()) query = query.orderBy(o.field, o.direction);
  return query;
}

// A new request of the feed's governorate.
QVariantMap fanOrder(int n) {
  QVariantMap o = order(n, true);
  o.insert("order_governorate", QStringLiteral("واسط"));
  return o;
}

// Our cloud served by its own process on a port the system picks; null, with the reason in
// `absent`, when it does not start.
std::unique_ptr<DatabaseServer> serveOurs(QProcess& process, const QString& data, std::string* absent) {
  const std::string project = "bench-" + std::to_string(QCoreApplication::applicationPid());
  const QString binary = qEnvironmentVariableIsEmpty("VANTOR_CLOUD_BINARY")
                             ? QStringLiteral(VANTOR_CLOUD_BINARY)
                             : qEnvironmentVariable("VANTOR_CLOUD_BINARY");
  process.start(binary, {QStringLiteral("serve"), QStringLiteral("--database-only"), QStringLiteral("--port"),
                         QStringLiteral("0"), QStringLiteral("--data"), data, QStringLiteral("--project"),
                         QString::fromStdString(project)});
  // It prints its address once it serves.
  QByteArray line;
  while (!line.contains('\n') && process.waitForReadyRead(30000)) line += process.readAllStandardOutput();
  if (!line.contains('\n')) {
    *absent = "vantor-cloud did not start: " + process.readAllStandardError().toStdString();
    return nullptr;
  }
  return DatabaseServer::Attach(FirestoreServer::VantorCloud, line.trimmed().toStdString(), project);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double msSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// Times `run` once per iteration, in milliseconds.
template <typename Run>
std::vector<double> timeEach(benchmark::State& state, Run run) {
  std::vector<double> ms;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    run();
    ms.push_back(msSince(timer));
    state.SetIterationTime(ms.back() / 1000);
  }
  return ms;
}

// One server and the client the workload runs through.
struct Side {
  std::unique_ptr<DatabaseServer> server;
  std::unique_ptr<Firestore> db;
  int loads = 0;
};

std::map<FirestoreServer, Side> sides;
// Figures for the table: workload -> server -> value, the workloads in the order they ran.
std::vector<std::string> rows;
std::map<std::string, std::map<FirestoreServer, double>> figures;

void record(const std::string& row, FirestoreServer which, double value) {
  if (!figures.count(row)) rows.push_back(row);
  figures[row][which] = value;
}

// Writes 10,000 orders into a collection of their own (`orders0`, `orders1`, ...).
void loadOrders(Side& side) {
  const QString collection = QStringLiteral("orders%1").arg(side.loads++);
  for (int from = 0; from < kOrders; from += WriteBatch::kMaxWrites) {
    WriteBatch batch;
    for (int n = from; n < from + WriteBatch::kMaxWrites; ++n)
      batch.set(DocumentReference(collection + QStringLiteral("/o%1").arg(n)), order(n));
    wait(side.db->commit(batch));
  }
}

// The commits and the query work on `orders0`.
void ensureLoaded(Side& side) {
  if (side.loads == 0) loadOrders(side);
}

void Load(benchmark::State& state, FirestoreServer which) {
  Side& side = sides.at(which);
  const std::vector<double> ms = timeEach(state, [&] { loadOrders(side); });
  state.counters["p50_s"] = percentile(ms, 0.5) / 1000;
  record("loading 10,000 orders (s)", which, percentile(ms, 0.5) / 1000);
}

void Commit(benchmark::State& state, FirestoreServer which) {
  Side& side = sides.at(which);
  ensureLoaded(side);
  int n = 0;
  const std::vector<double> ms = timeEach(state, [&] {
    const DocumentReference ref(QStringLiteral("orders0/o%1").arg((n++ * 37) % kOrders));
    wait(side.db->update(ref, {{"pharmacist_archive_note", QStringLiteral("تم صرف العلاج %1").arg(n)}}));
  });
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  record("commit p50 (ms)", which, percentile(ms, 0.5));
}

void GetOne(benchmark::State& state, FirestoreServer which) {
  Side& side = sides.at(which);
  ensureLoaded(side);
  int n = 0;
  bool found = true;
  const std::vector<double> ms = timeEach(state, [&] {
    found &= wait(side.db->get(DocumentReference(QStringLiteral("orders0/o%1").arg((n++ * 41) % kOrders))))
                 .exists();
  });
  if (!found) state.SkipWithError("an order was missing");
  state.counters["p50_ms"] = percentile(ms, 0.5);
  record("one document read p50 (ms)", which, percentile(ms, 0.5));
}

// Parameters, unlike a lambda's captures, live in the coroutine's own frame.
QCoro::Task<> touchOrder(Transaction& transaction, DocumentReference ref) {
  const DocumentSnapshot order = co_await transaction.get(ref);
  transaction.update(ref, {{"pharmacist_archive_note", order.data().value("order_id")}});
}

void Transact(benchmark::State& state, FirestoreServer which) {
  Side& side = sides.at(which);
  ensureLoaded(side);
  int n = 0;
  const std::vector<double> ms = timeEach(state, [&] {
    const DocumentReference ref(QStringLiteral("orders0/o%1").arg((n++ * 53) % kOrders));
    wait(side.db->runTransaction([ref](Transaction& transaction) { return touchOrder(transaction, ref); }));
  });
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  record("transaction, one read p50 (ms)", which, percentile(ms, 0.5));
}

// One query through the client, answered whole.
void TimeQuery(benchmark::State& state, FirestoreServer which, const Query& query, const std::string& row,
               qsizetype expected = -1) {
  Side& side = sides.at(which);
  ensureLoaded(side);
  qsizetype results = 0;
  const std::vector<double> ms = timeEach(state, [&] { results = wait(side.db->get(query)).size(); });
  if (expected >= 0 && results != expected) state.SkipWithError("the query did not answer every order");
  state.counters["results"] = static_cast<double>(results);
  state.counters["p50_ms"] = percentile(ms, 0.5);
  record(row, which, percentile(ms, 0.5));
}

void QueryAll(benchmark::State& state, FirestoreServer which) {
  TimeQuery(state, which, newestFirst(QStringLiteral("orders0")), "10,000-document query p50 (ms)", kOrders);
}

void FeedQuery(benchmark::State& state, FirestoreServer which) {
  TimeQuery(state, which, feedOf(QStringLiteral("orders0")), "feed query over 10,000 orders p50 (ms)");
}

void RawQuery(benchmark::State& state, FirestoreServer which) {
  Side& side = sides.at(which);
  ensureLoaded(side);
  google::firestore::v1::RunQueryRequest request;
  request.set_parent(side.server->root());
  auto* query = request.mutable_structured_query();
  query->add_from()->set_collection_id("orders0");
  auto* orderBy = query->add_order_by();
  orderBy->mutable_field()->set_field_path("created_at");
  orderBy->set_direction(google::firestore::v1::StructuredQuery::DESCENDING);
  size_t results = 0;
  const std::vector<double> ms = timeEach(state, [&] {
    grpc::ClientContext ctx;
    side.server->prepare(ctx);
    auto reader = side.server->stub().RunQuery(&ctx, request);
    google::firestore::v1::RunQueryResponse response;
    results = 0;
    while (reader->Read(&response)) results += response.has_document();
    if (!reader->Finish().ok()) state.SkipWithError("the query failed");
  });
  if (results != kOrders) state.SkipWithError("the query did not answer every order");
  state.counters["p50_ms"] = percentile(ms, 0.5);
  record("  the same, bare RunQuery p50 (ms)", which, percentile(ms, 0.5));
}

void FanOut(benchmark::State& state, FirestoreServer which) {
  Side& side = sides.at(which);
  const QString collection = QStringLiteral("fanout");
  WriteBatch seed;
  for (int n = 0; n < 20; ++n)
    seed.set(DocumentReference(collection + QStringLiteral("/o%1").arg(n)), fanOrder(n));
  wait(side.db->commit(seed));
  // Each listener is a client of its own, as each pharmacy is.
  std::vector<std::unique_ptr<Firestore>> clients;
  std::vector<ListenerRegistration> listeners;
  std::vector<int> seen(kListeners, -1);  // the newest order each listener's snapshot holds
  bool failed = false;
  for (int i = 0; i < kListeners; ++i) {
    clients.push_back(makeClient(*side.server));
    listeners.push_back(clients.back()->listen(
        feedOf(collection),
        [&seen, i](const QuerySnapshot& s) {
          seen[i] = s.isEmpty() ? -1 : s.documents.front().data().value("order_id").toString().mid(1).toInt();
        },
        [&failed](const FirestoreException&) { failed = true; }));
  }
  auto all = [&](int n) { return std::all_of(seen.begin(), seen.end(), [n](int s) { return s == n; }); };
  if (!spinUntil([&] { return failed || all(19); }) || failed) {
    state.SkipWithError("the listeners did not start");
    return;
  }

  std::vector<double> ms;
  int n = 20;
  for (auto _ : state) {
    const int next = n++;
    QElapsedTimer timer;
    timer.start();
    QFuture<void> committed =
        side.db->set(DocumentReference(collection + QStringLiteral("/o%1").arg(next)), fanOrder(next));
    if (!spinUntil([&] { return failed || all(next); }) || failed) {
      state.SkipWithError("a listener did not get the commit");
      break;
    }
    ms.push_back(msSince(timer));
    state.SetIterationTime(ms.back() / 1000);
    wait(committed);
  }
  state.counters["listeners"] = kListeners;
  state.counters["p50_ms"] = percentile(ms, 0.5);
  record("one commit to 20 listeners p50 (ms)", which, percentile(ms, 0.5));
  listeners.clear();
  clients.clear();
}

void PrintTable() {
  const bool both = sides.count(FirestoreServer::GoogleEmulator) > 0;
  std::printf("\n%-38s %14s %16s %8s\n", "workload (one client, same requests)", "vantor-cloud",
              both ? "google emulator" : "", both ? "ratio" : "");
  for (const std::string& workload : rows) {
    const auto& values = figures.at(workload);
    const double ours =
        values.count(FirestoreServer::VantorCloud) ? values.at(FirestoreServer::VantorCloud) : 0;
    if (!both || !values.count(FirestoreServer::GoogleEmulator)) {
      std::printf("%-38s %14.3f\n", workload.c_str(), ours);
      continue;
    }
    const double google = values.at(FirestoreServer::GoogleEmulator);
    std::printf("%-38s %14.3f %16.3f %7.1fx%s\n", workload.c_str(), ours, google,
                ours > 0 ? google / ours : 0.0, ours < google ? "" : "   <- vantor-cloud is not ahead");
  }
}

}  // namespace

int main(int argc, char** argv) {
  grpc_init();
  int status = 0;
  {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    // Google's emulator: the one named, or one started for this run.
    QTemporaryDir state;
    bool started = false;
    if (!std::getenv("VANTOR_FIRESTORE_EMULATOR")) {
      const std::string command = std::string("/usr/bin/python3 ") + VANTOR_FIRESTORE_EMULATOR_SCRIPT +
                                  " start " + state.path().toStdString() + " >&2";
      started = std::system(command.c_str()) == 0;
      qputenv("VANTOR_FIRESTORE_EMULATOR_STATE", state.path().toUtf8());
    }
    QTemporaryDir ourData;
    QProcess ours;
    for (FirestoreServer which : {FirestoreServer::VantorCloud, FirestoreServer::GoogleEmulator}) {
      std::string absent;
      auto server = which == FirestoreServer::VantorCloud ? serveOurs(ours, ourData.path(), &absent)
                                                          : DatabaseServer::Open(which, &absent, "bench");
      const char* alone = which == FirestoreServer::VantorCloud ? "Google's emulator runs alone"
                                                                : "the local cloud runs alone";
      if (!server) {
        std::fprintf(stderr, "%s: %s\n", absent.c_str(), alone);
        continue;
      }
      Side side;
      side.db = makeClient(*server);
      try {
        wait(side.db->get(DocumentReference(QStringLiteral("probe/p"))));
      } catch (const FirestoreException& e) {
        std::fprintf(stderr, "%s does not answer at %s (%s): %s\n", vantortest::ServerName(which).c_str(),
                     server->address().c_str(), e.what(), alone);
        continue;
      }
      side.server = std::move(server);
      sides.emplace(which, std::move(side));
    }
    for (const auto& [which, side] : sides) {
      const std::string name = vantortest::ServerName(which);
      benchmark::RegisterBenchmark(("Load/" + name).c_str(), Load, which)
          ->Iterations(3)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    for (const auto& [which, side] : sides) {
      const std::string name = vantortest::ServerName(which);
      benchmark::RegisterBenchmark(("Commit/" + name).c_str(), Commit, which)
          ->Iterations(300)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Get/" + name).c_str(), GetOne, which)
          ->Iterations(300)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Transaction/" + name).c_str(), Transact, which)
          ->Iterations(300)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Query/" + name).c_str(), QueryAll, which)
          ->Iterations(10)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("RawQuery/" + name).c_str(), RawQuery, which)
          ->Iterations(10)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("FeedQuery/" + name).c_str(), FeedQuery, which)
          ->Iterations(30)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("FanOut/" + name).c_str(), FanOut, which)
          ->Iterations(which == FirestoreServer::VantorCloud ? 100 : 10)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    sides.clear();
    ours.terminate();
    ours.waitForFinished(10000);
    if (started) {
      const std::string command = std::string("/usr/bin/python3 ") + VANTOR_FIRESTORE_EMULATOR_SCRIPT +
                                  " stop " + state.path().toStdString();
      status = std::system(command.c_str()) == 0 ? 0 : 1;
    }
  }
  grpc_shutdown_blocking();
  return status;
}

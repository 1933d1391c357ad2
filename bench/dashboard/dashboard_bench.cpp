// The pharmacist's dashboard against the local cloud in this process, on loopback ports:
//
//   StartUp: one iteration = a new dashboard, from its start until the profile is read, the
//            device's duty state is asked, and both of its listeners (the pharmacy's own
//            document, its unread order events) have delivered their first snapshot.
//   UnreadEventsSnapshot/N: one iteration = the UI thread's time inside the delivery of one
//            snapshot holding N unread order events (half cancellations, half "another pharmacy
//            was chosen") that the dashboard has not seen: filtering, cards, bars and the first
//            write batch handed to the database. The dashboard opens on them, so the snapshot
//            is its listener's first.
//
// p50 and p99 of the samples are in the counters.
#include <benchmark/benchmark.h>
#include <google/firestore/v1/firestore.pb.h>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/session/store_keys.h"
#include "desk/home/pharmacist_home_screen_state.h"
#include "forwarding_database.h"
#include "test_cloud.h"
#include "ui/kit.h"
#include "ui/local_store.h"
#include "vantor/cloud/local_cloud.h"
#include "vantor/firestore/firestore.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vantor;
namespace fsv1 = google::firestore::v1;

// The device's database client, noting the first snapshot of every live stream and how long
// the program's handling of each query snapshot took on the UI thread.
class ObservedDatabase final : public testing::ForwardingDatabase {
 public:
  explicit ObservedDatabase(firestore::Firestore& real) : ForwardingDatabase(real) {}

  int firstSnapshots = 0;
  std::function<void(const QString& collection, Clock::duration handling)> onQuerySnapshotHandled;

  firestore::ListenerRegistration listen(const firestore::DocumentReference& ref,
                                         firestore::DocumentListener onSnapshot,
                                         firestore::ErrorListener onError) override {
    return listen(ref, std::move(onSnapshot), std::move(onError), firestore::ListenOptions{});
  }
  firestore::ListenerRegistration listen(const firestore::Query& query, firestore::QueryListener onSnapshot,
                                         firestore::ErrorListener onError) override {
    return listen(query, std::move(onSnapshot), std::move(onError), firestore::ListenOptions{});
  }
  firestore::ListenerRegistration listen(const firestore::DocumentReference& ref,
                                         firestore::DocumentListener onSnapshot,
                                         firestore::ErrorListener onError,
                                         firestore::ListenOptions options) override {
    auto first = std::make_shared<bool>(true);
    return inner().listen(
        ref,
        [this, first, onSnapshot = std::move(onSnapshot)](const firestore::DocumentSnapshot& snapshot) {
          if (std::exchange(*first, false)) ++firstSnapshots;
          onSnapshot(snapshot);
        },
        std::move(onError), options);
  }
  firestore::ListenerRegistration listen(const firestore::Query& query, firestore::QueryListener onSnapshot,
                                         firestore::ErrorListener onError,
                                         firestore::ListenOptions options) override {
    auto first = std::make_shared<bool>(true);
    return inner().listen(
        query,
        [this, first, collection = query.collectionPath(),
         onSnapshot = std::move(onSnapshot)](const firestore::QuerySnapshot& snapshot) {
          if (std::exchange(*first, false)) ++firstSnapshots;
          const Clock::time_point start = Clock::now();
          onSnapshot(snapshot);
          if (onQuerySnapshotHandled) onQuerySnapshotHandled(collection, Clock::now() - start);
        },
        std::move(onError), options);
  }
};

bool spinUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

void percentiles(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// A pharmacy signed in on its device, and a kit over the device's services.
struct Desk {
  testing::TestCloud cloud;
  testing::TestDevice device{cloud};
  testing::TestCloud::Pharmacy pharmacy;
  ObservedDatabase database{device.database()};
  std::unique_ptr<Kit> kit;

  Desk() {
    pharmacy =
        cloud.registerPharmacy(device, {QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")});
    device.signIn(pharmacy.customToken);
    device.store().setString(keys::pharmacistUid, pharmacy.pharmacistId);
    Services services = device.services();
    services.database = &database;
    kit = std::make_unique<Kit>(services);
  }

  // `count` unread events for the pharmacy, written by the server in commits of 250.
  void raiseEvents(int count, int round) {
    const std::string database = "projects/vantor-local/databases/(default)";
    fsv1::CommitRequest request;
    request.set_database(database);
    for (int i = 0; i < count; ++i) {
      fsv1::Write* write = request.add_writes();
      write->mutable_update()->set_name(database + "/documents/pharmacy_order_events/r" +
                                        std::to_string(round) + "_" + std::to_string(i));
      auto& fields = *write->mutable_update()->mutable_fields();
      fields["pharmacy_id"].set_string_value(pharmacy.pharmacistId.toStdString());
      fields["type"].set_string_value(i % 2 == 0 ? "order_canceled" : "selected_elsewhere");
      fields["read"].set_boolean_value(false);
      if (request.writes_size() == 250 || i + 1 == count) {
        fsv1::CommitResponse response;
        if (!cloud.cloud().database().Commit(request, &response).ok())
          throw std::runtime_error("seeding failed");
        request.clear_writes();
      }
    }
  }
  size_t unreadEvents() {
    return testing::await(
               device.database().get(device.database()
                                         .collection(QStringLiteral("pharmacy_order_events"))
                                         .whereEqualTo(QStringLiteral("pharmacy_id"), pharmacy.pharmacistId)
                                         .whereEqualTo(QStringLiteral("read"), false)))
        .documents.size();
  }
};

void StartUp(benchmark::State& state) {
  Desk desk;
  std::vector<double> samples;
  for (auto _ : state) {
    desk.database.firstSnapshots = 0;
    const Clock::time_point start = Clock::now();
    auto home = std::make_unique<PharmacistHomeScreenState>();
    home->attach(*desk.kit);
    if (!spinUntil([&] { return !home->loading() && desk.database.firstSnapshots == 2; })) {
      state.SkipWithError("the dashboard did not start");
      break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!home->errorText().isEmpty()) {
      state.SkipWithError(home->errorText().toStdString().c_str());
      break;
    }
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
    home.reset();
    spinUntil([&] { return desk.cloud.cloud().database().ListenTargetCount() == 0; },
              std::chrono::seconds(5));
  }
  percentiles(state, std::move(samples));
}
BENCHMARK(StartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void UnreadEventsSnapshot(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Desk desk;
  std::vector<double> samples;
  std::optional<Clock::duration> handling;
  desk.database.onQuerySnapshotHandled = [&](const QString& collection, Clock::duration took) {
    if (collection == QLatin1String("pharmacy_order_events") && !handling) handling = took;
  };
  int round = 0;
  for (auto _ : state) {
    desk.raiseEvents(count, ++round);
    handling.reset();
    auto home = std::make_unique<PharmacistHomeScreenState>();
    home->attach(*desk.kit);
    if (!spinUntil([&] { return handling.has_value(); })) {
      state.SkipWithError("no snapshot of the events");
      break;
    }
    const double seconds = std::chrono::duration<double>(*handling).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
    // All of them marked read before the next round.
    if (!spinUntil([&] { return desk.unreadEvents() == 0; })) {
      state.SkipWithError("the events were not marked read");
      break;
    }
    desk.kit->messageBars()->clear();
    home.reset();
  }
  percentiles(state, std::move(samples));
}
BENCHMARK(UnreadEventsSnapshot)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

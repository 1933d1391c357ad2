// The request feed under the service's load: a local database of 10,000 orders, 1,000 of them
// pending in the pharmacy's governorate, 200 other pharmacies listening on their governorates'
// feeds (each on its own Listen stream), and this program's feed (the real database client, the
// real feed state and its view, RequestFeed, in an offscreen window) on loopback.
//
//   CommitToCard:        from sending a Commit of a new request until its card is in the list and
//                        the alert was raised (p50 and p99 in the counters), and the UI thread's
//                        work for that snapshot: everything the client ran there, from decoding the
//                        change to the feed's alert and list.
//   FeedHandlers:        the feed's own share of one snapshot of 1,000 requests with one new one
//                        (the alert, the list's filter and update, the new card).
//   FeedView:            the same snapshot with the view's share: the list view lays itself out
//                        and makes the new card's delegate (its polish, before the next frame).
//   ExpandCard:          opening and closing a card in the view: the time (with the view's
//                        polish), and what else it touched (no other card, no change of the list,
//                        no delegate made again).
#include <benchmark/benchmark.h>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>

#include "client.h"
#include "desk/feed/request_card.h"
#include "desk/feed/request_feed_state.h"
#include "ui/desktop_alerts.h"
#include "ui/kit.h"
#include "ui/local_store.h"
#include "vantor/cloud/server.h"

Q_IMPORT_QML_PLUGIN(Vantor_UiPlugin)
Q_IMPORT_QML_PLUGIN(Vantor_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vantor_DeskPlugin)

namespace {

namespace fsv1 = google::firestore::v1;
using Clock = std::chrono::steady_clock;

const std::string kDb = "projects/vantor-local/databases/(default)";
const std::string kRoot = kDb + "/documents";
const std::vector<std::string> kGovernorates = {
    "بغداد",  "البصرة",   "نينوى", "أربيل",   "النجف",      "كربلاء", "بابل", "واسط",       "ذي قار", "ميسان",
    "المثنى", "القادسية", "ديالى", "الأنبار", "صلاح الدين", "كركوك",  "دهوك", "السليمانية", "حلبجة"};
const std::string kOwn = "بغداد";
constexpr int kPharmacies = 200;
constexpr int kOrders = 10000;
constexpr int kOwnPending = 1000;
constexpr int kOtherPending = 1000;

fsv1::Value Str(const std::string& s) {
  fsv1::Value v;
  v.set_string_value(s);
  return v;
}
fsv1::Value Bool(bool b) {
  fsv1::Value v;
  v.set_boolean_value(b);
  return v;
}
fsv1::Value Time(int64_t s) {
  fsv1::Value v;
  v.mutable_timestamp_value()->set_seconds(s);
  return v;
}

fsv1::Write Order(const std::string& id, const std::string& gov, const std::string& status, int64_t created) {
  fsv1::Write w;
  auto* d = w.mutable_update();
  d->set_name(kRoot + "/orders/" + id);
  auto& f = *d->mutable_fields();
  f["order_id"] = Str(id);
  f["status"] = Str(status);
  f["opaque_order_id"] = Bool(true);
  f["order_governorate"] = Str(gov);
  f["created_at"] = Time(created);
  f["patient_display_name"] = Str("مريض");
  f["patient_area_address"] = Str("حي الجامعة");
  f["delivery_requested"] = Bool(created % 3 == 0);
  f["delivery_now_requested"] = Bool(false);
  f["prescription_path"] = Str(created % 2 ? "prescriptions/p/" + id : "");
  f["responded_pharmacy_ids"].mutable_array_value();
  f["ignored_by"].mutable_array_value();
  return w;
}

fsv1::StructuredQuery Feed(const std::string& gov) {
  using FF = fsv1::StructuredQuery::FieldFilter;
  fsv1::StructuredQuery q;
  q.add_from()->set_collection_id("orders");
  auto* all = q.mutable_where()->mutable_composite_filter();
  all->set_op(fsv1::StructuredQuery::CompositeFilter::AND);
  auto add = [&](const char* field, FF::Operator op, fsv1::Value v) {
    auto* f = all->add_filters()->mutable_field_filter();
    f->mutable_field()->set_field_path(field);
    f->set_op(op);
    *f->mutable_value() = std::move(v);
  };
  add("status", FF::EQUAL, Str("pending"));
  add("opaque_order_id", FF::EQUAL, Bool(true));
  fsv1::Value in;
  *in.mutable_array_value()->add_values() = Str(gov);
  *in.mutable_array_value()->add_values() = Str("الكل");
  add("order_governorate", FF::IN, in);
  auto* o = q.add_order_by();
  o->mutable_field()->set_field_path("created_at");
  o->set_direction(fsv1::StructuredQuery::DESCENDING);
  return q;
}

// Another pharmacy's Listen stream, read and dropped.
class OtherPharmacy : public grpc::ClientBidiReactor<fsv1::ListenRequest, fsv1::ListenResponse> {
 public:
  OtherPharmacy(fsv1::Firestore::Stub* stub, const std::string& gov) {
    stub->async()->Listen(&context_, this);
    request_.set_database(kDb);
    auto* target = request_.mutable_add_target();
    target->set_target_id(2);
    target->mutable_query()->set_parent(kRoot);
    *target->mutable_query()->mutable_structured_query() = Feed(gov);
    StartWrite(&request_);
    StartRead(&response_);
    StartCall();
  }
  void OnWriteDone(bool) override {}
  void OnReadDone(bool ok) override {
    if (!ok) return;
    if (response_.has_target_change() && response_.target_change().target_ids_size() == 0 && !current_) {
      current_ = true;
      std::lock_guard lock(mutex_);
      condition_.notify_all();
    }
    StartRead(&response_);
  }
  void OnDone(const grpc::Status&) override {
    std::lock_guard lock(mutex_);
    done_ = true;
    condition_.notify_all();
  }
  void waitCurrent() {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [&] { return current_.load() || done_; });
  }
  void stop() {
    context_.TryCancel();
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [&] { return done_; });
  }

 private:
  grpc::ClientContext context_;
  fsv1::ListenRequest request_;
  fsv1::ListenResponse response_;
  std::atomic<bool> current_{false};
  bool done_ = false;
  std::mutex mutex_;
  std::condition_variable condition_;
};

// The desktop's alerts, timed.
class TimedAlerts final : public vantor::DesktopAlerts {
 public:
  void playAlertSound() override {
    ++sounds;
    lastSound = Clock::now();
  }
  QCoro::Task<> showNotification(QString, QString) override {
    ++notifications;
    co_return;
  }
  int sounds = 0;
  int notifications = 0;
  Clock::time_point lastSound;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

struct Env {
  // The database's files in memory where the machine has a memory file system: the disk's flush
  // of each commit (the commit counters) is the database's time, not the feed's.
  QTemporaryDir folder{QDir(QStringLiteral("/dev/shm")).exists()
                           ? QStringLiteral("/dev/shm/feed-bench-XXXXXX")
                           : QDir::tempPath() + QStringLiteral("/feed-bench-XXXXXX")};
  vantor::cloud::Server server;
  std::unique_ptr<fsv1::Firestore::Stub> patients;
  std::vector<std::unique_ptr<fsv1::Firestore::Stub>> stubs;
  std::vector<std::unique_ptr<OtherPharmacy>> others;

  // The UI thread's work: every task the client posted to it, timed.
  double postedMicros = 0;
  std::unique_ptr<vantor::firestore::Firestore> database;
  std::unique_ptr<vantor::LocalStore> store;
  TimedAlerts alerts;
  std::unique_ptr<vantor::Kit> kit;
  std::unique_ptr<QQuickView> view;
  vantor::RequestFeedState* feed = nullptr;
  QQuickItem* list = nullptr;
  double firstLoadMillis = 0;
  int64_t nextCreated = 1900000000;
  int nextId = 0;

  Env() {
    const int port = server.Start("127.0.0.1", 0, QDir(folder.path()).filePath("cloud").toStdString());
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    patients = fsv1::Firestore::NewStub(grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials()));
    seed();
    for (int i = 0; i < kPharmacies; ++i) {
      grpc::ChannelArguments args;
      args.SetInt("vantor.pharmacy", i);
      stubs.push_back(fsv1::Firestore::NewStub(
          grpc::CreateCustomChannel(endpoint, grpc::InsecureChannelCredentials(), args)));
      others.push_back(
          std::make_unique<OtherPharmacy>(stubs.back().get(), kGovernorates[i % kGovernorates.size()]));
    }
    for (auto& other : others) other->waitCurrent();

    vantor::firestore::ClientOptions options;
    options.endpoint = endpoint;
    options.projectId = "vantor-local";
    options.poster = [this](std::function<void()> task) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [this, task = std::move(task)] {
            QElapsedTimer timer;
            timer.start();
            task();
            postedMicros += static_cast<double>(timer.nsecsElapsed()) / 1000.0;
          },
          Qt::QueuedConnection);
    };
    database = vantor::firestore::createGrpcFirestore(std::move(options));
    store = std::make_unique<vantor::LocalStore>(QDir(folder.path()).filePath("settings.json"));
    vantor::Services services;
    services.database = database.get();
    services.store = store.get();
    services.alerts = &alerts;
    kit = std::make_unique<vantor::Kit>(services);

    // The feed as the dashboard shows it.
    view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    kit->installOn(*view->engine());
    const QString page = QDir(folder.path()).filePath(QStringLiteral("feed.qml"));
    QFile file(page);
    file.open(QIODevice::WriteOnly);
    file.write(R"(
import QtQuick
import Vantor.Desk
RequestFeed {
    width: 900
    height: 800
    pharmacistId: "bench-pharmacy"
    profile: ({ pharmacy_governorate: "بغداد" })
    onDuty: true
}
)");
    file.close();
    const auto started = Clock::now();
    view->setSource(QUrl::fromLocalFile(page));
    if (!view->rootObject()) throw std::runtime_error("the feed's view could not be made");
    view->show();
    feed = view->rootObject()->findChild<vantor::RequestFeedState*>();
    if (!feed) throw std::runtime_error("the feed's view has no feed");
    if (!spinUntil([&] { return feed->count() == kOwnPending; }, std::chrono::seconds(60)))
      throw std::runtime_error("the feed did not load");
    list = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("requestList"));
    if (!list) throw std::runtime_error("the feed's view has no list");
    list->ensurePolished();
    firstLoadMillis = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  }

  ~Env() {
    view.reset();
    kit.reset();
    database.reset();
    for (auto& other : others) other->stop();
    server.Stop();
  }

  void seed() {
    std::mt19937 random(7);
    int ownPending = 0, otherPending = 0;
    for (int batch = 0; batch < kOrders / 500; ++batch) {
      fsv1::CommitRequest request;
      request.set_database(kDb);
      for (int i = 0; i < 500; ++i) {
        const int n = batch * 500 + i;
        std::string gov = kGovernorates[1 + random() % (kGovernorates.size() - 1)];
        std::string status = "dispensed";
        if (n % 10 == 0 && ownPending < kOwnPending) {
          gov = kOwn, status = "pending", ++ownPending;
        } else if (n % 10 == 5 && otherPending < kOtherPending) {
          status = "pending", ++otherPending;
        } else if (random() % 4 == 0) {
          gov = kOwn;  // finished orders of the governorate: in no feed
        }
        *request.add_writes() = Order("seed" + std::to_string(n), gov, status, 1700000000 + n);
      }
      commit(request);
    }
  }

  void commit(const fsv1::CommitRequest& request) {
    fsv1::CommitResponse response;
    grpc::ClientContext context;
    if (!patients->Commit(&context, request, &response).ok()) throw std::runtime_error("commit failed");
  }

  // Sends a commit without waiting for its answer (the UI thread keeps running meanwhile).
  void commitAsync(fsv1::Write write, std::atomic<bool>& answered, Clock::time_point* answeredAt = nullptr) {
    auto request = std::make_shared<fsv1::CommitRequest>();
    request->set_database(kDb);
    *request->add_writes() = std::move(write);
    auto response = std::make_shared<fsv1::CommitResponse>();
    auto context = std::make_shared<grpc::ClientContext>();
    patients->async()->Commit(context.get(), request.get(), response.get(),
                              [request, response, context, &answered, answeredAt](grpc::Status) {
                                if (answeredAt) *answeredAt = Clock::now();
                                answered = true;
                              });
  }

  template <typename Condition>
  static bool spinUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
  }
};

Env* env = nullptr;

void CommitToCard(benchmark::State& state) {
  std::vector<double> latencies, afterAnswer, uiThread, commits;
  QAbstractItemModel* model = env->feed->requests();
  Clock::time_point inserted;
  const auto connection =
      QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { inserted = Clock::now(); });
  for (auto _ : state) {
    const std::string id = "new" + std::to_string(env->nextId++);
    const int sounds = env->alerts.sounds;
    const int before = env->feed->count();
    std::atomic<bool> answered{false};
    env->postedMicros = 0;
    const auto sent = Clock::now();
    Clock::time_point answeredAt;
    env->commitAsync(Order(id, kOwn, "pending", env->nextCreated++), answered, &answeredAt);
    if (!Env::spinUntil(
            [&] { return env->feed->count() == before + 1 && env->alerts.sounds == sounds + 1; })) {
      state.SkipWithError("no card or no alert for a new request");
      break;
    }
    const double micros =
        std::chrono::duration<double, std::micro>(std::max(inserted, env->alerts.lastSound) - sent).count();
    latencies.push_back(micros);
    uiThread.push_back(env->postedMicros);
    state.SetIterationTime(micros / 1e6);
    Env::spinUntil([&] { return answered.load(); });
    commits.push_back(std::chrono::duration<double, std::micro>(answeredAt - sent).count());
    // What follows the database's answer (0 when the card was there first).
    afterAnswer.push_back(std::max(
        0.0, std::chrono::duration<double, std::micro>(std::max(inserted, env->alerts.lastSound) - answeredAt)
                 .count()));

    // The request is taken (it leaves the feed), so that the feed keeps its size.
    std::atomic<bool> takenAnswered{false};
    env->commitAsync(Order(id, kOwn, "dispensed", env->nextCreated - 1), takenAnswered);
    if (!Env::spinUntil([&] { return env->feed->count() == before && takenAnswered.load(); })) {
      state.SkipWithError("the request did not leave the feed");
      break;
    }
  }
  QObject::disconnect(connection);
  state.counters["requests_in_feed"] = env->feed->count();
  state.counters["p50_us"] = percentile(latencies, 0.50);
  state.counters["p99_us"] = percentile(latencies, 0.99);
  state.counters["after_answer_p50_us"] = percentile(afterAnswer, 0.50);
  state.counters["after_answer_p99_us"] = percentile(afterAnswer, 0.99);
  // The commit alone (the database's answer, written to disk), for comparison.
  state.counters["commit_p50_us"] = percentile(commits, 0.50);
  state.counters["commit_p99_us"] = percentile(commits, 0.99);
  state.counters["ui_thread_p50_us"] = percentile(uiThread, 0.50);
  state.counters["ui_thread_p99_us"] = percentile(uiThread, 0.99);
  state.counters["first_load_ms"] = env->firstLoadMillis;
}
BENCHMARK(CommitToCard)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The feed's last snapshot with one new request on top, and the way back to it.
struct OneMoreRequest {
  vantor::firestore::QuerySnapshot grown;
  vantor::firestore::QuerySnapshot shrunk;
};

OneMoreRequest oneMoreRequest(const vantor::firestore::QuerySnapshot& base) {
  OneMoreRequest snapshots{base, base};
  QVariantMap data = base.documents.front().data();
  data[QStringLiteral("order_id")] = QStringLiteral("synthetic");
  const vantor::firestore::DocumentSnapshot added(vantor::firestore::DocumentReference("orders/synthetic"),
                                                  true, data);
  snapshots.grown.documents.prepend(added);
  snapshots.grown.changes = {{vantor::firestore::DocumentChange::Type::Added, added, -1, 0}};
  snapshots.shrunk.changes = {{vantor::firestore::DocumentChange::Type::Removed, added, 0, -1}};
  return snapshots;
}

// The feed's own handlers for one snapshot: the latest snapshot of 1,000 requests, and the same
// with one new request on top, delivered in turn (a card made, then dropped).
void FeedHandlers(benchmark::State& state) {
  const auto [grown, shrunk] = oneMoreRequest(*env->feed->feed().last());
  std::vector<double> samples;
  bool up = true;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    emit env->feed->feed().snapshot(up ? grown : shrunk);
    const double micros = static_cast<double>(timer.nsecsElapsed()) / 1000.0;
    samples.push_back(micros);
    state.SetIterationTime(micros / 1e6);
    up = !up;
  }
  state.counters["p50_us"] = percentile(samples, 0.50);
  state.counters["p99_us"] = percentile(samples, 0.99);
}
BENCHMARK(FeedHandlers)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void FeedView(benchmark::State& state) {
  const auto [grown, shrunk] = oneMoreRequest(*env->feed->feed().last());
  std::vector<double> samples;
  bool up = true;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    emit env->feed->feed().snapshot(up ? grown : shrunk);
    env->list->ensurePolished();
    const double micros = static_cast<double>(timer.nsecsElapsed()) / 1000.0;
    if (up) samples.push_back(micros);  // the arrival; the removal is the way back
    state.SetIterationTime(micros / 1e6);
    up = !up;
    QCoreApplication::processEvents();
  }
  state.counters["arrival_p50_us"] = percentile(samples, 0.50);
  state.counters["arrival_p99_us"] = percentile(samples, 0.99);
}
BENCHMARK(FeedView)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Opening and closing a card: no list change and no other card touched.
void ExpandCard(benchmark::State& state) {
  QAbstractItemModel* model = env->feed->requests();
  int listSignals = 0, otherCardSignals = 0;
  std::vector<QMetaObject::Connection> connections;
  connections.push_back(QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++listSignals; }));
  connections.push_back(QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++listSignals; }));
  connections.push_back(QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&] { ++listSignals; }));
  connections.push_back(QObject::connect(model, &QAbstractItemModel::rowsMoved, [&] { ++listSignals; }));
  connections.push_back(QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++listSignals; }));
  const QString opened = model->index(2, 0).data(vantor::DocumentListModel::DocumentIdRole).toString();
  // The delegates on show, to tell whether any is made again.
  auto delegates = [&] {
    QSet<QQuickItem*> items;
    for (QQuickItem* item : env->list->property("contentItem").value<QQuickItem*>()->childItems())
      items.insert(item);
    return items;
  };
  env->list->ensurePolished();
  const QSet<QQuickItem*> before = delegates();
  for (int row = 0; row < model->rowCount(); ++row) {
    auto* card = qobject_cast<vantor::RequestCard*>(
        model->index(row, 0).data(vantor::DocumentListModel::ItemRole).value<QObject*>());
    if (!card || card->documentId() == opened) continue;
    for (auto signal : {&vantor::RequestCard::stateChanged, &vantor::RequestCard::expandedChanged,
                        &vantor::RequestCard::textsChanged})
      connections.push_back(QObject::connect(card, signal, [&] { ++otherCardSignals; }));
  }
  std::vector<double> samples;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    env->feed->toggle(opened);
    env->list->ensurePolished();
    const double micros = static_cast<double>(timer.nsecsElapsed()) / 1000.0;
    samples.push_back(micros);
    state.SetIterationTime(micros / 1e6);
  }
  env->feed->flushViewed();
  for (const auto& connection : connections) QObject::disconnect(connection);
  const QSet<QQuickItem*> after = delegates();
  state.counters["delegates_made_again"] = static_cast<double>((after - before).size());
  state.counters["p50_us"] = percentile(samples, 0.50);
  state.counters["p99_us"] = percentile(samples, 0.99);
  state.counters["list_changes"] = listSignals;
  state.counters["other_cards_touched"] = otherCardSignals;
}
BENCHMARK(ExpandCard)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  grpc_init();
  {
    // An offscreen window drawn by the software renderer: no display or graphics needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    benchmark::Initialize(&argc, argv);
    {
      Env e;
      env = &e;
      benchmark::RunSpecifiedBenchmarks();
      env = nullptr;
    }
    benchmark::Shutdown();
  }
  grpc_shutdown_blocking();
  return 0;
}

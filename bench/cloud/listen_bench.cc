// The local cloud under the request feed's load: 10,000 stored orders and 200 pharmacies, each
// listening on its governorate's open requests (status == "pending", opaque_order_id == true,
// order_governorate in [gov, "الكل"], newest created_at first), each on its own Listen stream.
//
//   CommitToListeners/*: from a Commit's answer until every affected listener has the change
//                        and the consistent point after it (p50 and p99 in the counters).
//   Commit:              commits per second (one order update each, fsync'ed).
//   FeedQuery:           RunQuery of one governorate's feed over the 10,000 orders.
#include <benchmark/benchmark.h>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "vantor/cloud/server.h"

namespace {

namespace fsv1 = google::firestore::v1;
using Clock = std::chrono::steady_clock;

const std::string kDb = "projects/vantor-local/databases/(default)";
const std::string kRoot = kDb + "/documents";
const std::vector<std::string> kGovernorates = {
    "بغداد", "البصرة", "نينوى", "أربيل", "النجف", "كربلاء", "بابل", "واسط", "ذي قار", "ميسان",
    "المثنى", "القادسية", "ديالى", "الأنبار", "صلاح الدين", "كركوك", "دهوك", "السليمانية", "حلبجة"};
const std::string kAll = "الكل";
constexpr int kPharmacies = 200;
constexpr int kOrders = 10000;

fsv1::Value Str(const std::string& s) { fsv1::Value v; v.set_string_value(s); return v; }
fsv1::Value Bool(bool b) { fsv1::Value v; v.set_boolean_value(b); return v; }
fsv1::Value Time(int64_t s) { fsv1::Value v; v.mutable_timestamp_value()->set_seconds(s); return v; }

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
  f["patient_area_address"] = Str("حي");
  return w;
}

fsv1::StructuredQuery Feed(const std::string& gov) {
  using FF = fsv1::StructuredQuery::FieldFilter;
  fsv1::StructuredQuery q;
  q.add_from()->set_collection_id("orders");
  auto* and_ = q.mutable_where()->mutable_composite_filter();
  and_->set_op(fsv1::StructuredQuery::CompositeFilter::AND);
  auto add = [&](const char* field, FF::Operator op, fsv1::Value v) {
    auto* f = and_->add_filters()->mutable_field_filter();
    f->mutable_field()->set_field_path(field);
    f->set_op(op);
    *f->mutable_value() = std::move(v);
  };
  add("status", FF::EQUAL, Str("pending"));
  add("opaque_order_id", FF::EQUAL, Bool(true));
  fsv1::Value in;
  *in.mutable_array_value()->add_values() = Str(gov);
  *in.mutable_array_value()->add_values() = Str(kAll);
  add("order_governorate", FF::IN, in);
  auto* o = q.add_order_by();
  o->mutable_field()->set_field_path("created_at");
  o->set_direction(fsv1::StructuredQuery::DESCENDING);
  return q;
}

int64_t Nanos(const google::protobuf::Timestamp& t) { return t.seconds() * 1000000000LL + t.nanos(); }

// Arrival times of consistent points that followed a document change, by read time.
struct Arrivals {
  std::mutex mu;
  std::condition_variable cv;
  std::map<int64_t, std::vector<Clock::time_point>> by_read_time;
  int current = 0;  // listeners whose first snapshot arrived
};

// One pharmacy's Listen stream on the callback client API.
class Listener : public grpc::ClientBidiReactor<fsv1::ListenRequest, fsv1::ListenResponse> {
 public:
  Listener(fsv1::Firestore::Stub* stub, const std::string& gov, Arrivals* arrivals) : arrivals_(arrivals) {
    stub->async()->Listen(&ctx_, this);
    request_.set_database(kDb);
    auto* t = request_.mutable_add_target();
    t->set_target_id(2);
    t->mutable_query()->set_parent(kRoot);
    *t->mutable_query()->mutable_structured_query() = Feed(gov);
    StartWrite(&request_);
    StartRead(&response_);
    StartCall();
  }
  void OnWriteDone(bool) override {}
  void OnReadDone(bool ok) override {
    if (!ok) return;
    if (response_.has_document_change() || response_.has_document_delete()) {
      changed_ = true;
    } else if (response_.has_target_change() && response_.target_change().target_ids_size() == 0 &&
               response_.target_change().target_change_type() == fsv1::TargetChange::NO_CHANGE) {
      auto now = Clock::now();
      std::lock_guard lock(arrivals_->mu);
      if (!first_) {
        first_ = true;
        ++arrivals_->current;
      } else if (changed_) {
        arrivals_->by_read_time[Nanos(response_.target_change().read_time())].push_back(now);
      }
      changed_ = false;
      arrivals_->cv.notify_all();
    }
    StartRead(&response_);
  }
  void OnDone(const grpc::Status&) override {
    std::lock_guard lock(done_mu_);
    done_ = true;
    done_cv_.notify_all();
  }
  void Stop() {
    ctx_.TryCancel();
    std::unique_lock lock(done_mu_);
    done_cv_.wait(lock, [&] { return done_; });
  }

 private:
  grpc::ClientContext ctx_;
  fsv1::ListenRequest request_;
  fsv1::ListenResponse response_;
  Arrivals* arrivals_;
  bool first_ = false, changed_ = false;
  std::mutex done_mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
};

struct Env {
  std::filesystem::path dir;
  vantor::cloud::Server server;
  std::unique_ptr<fsv1::Firestore::Stub> stub;
  std::vector<std::unique_ptr<fsv1::Firestore::Stub>> pharmacy_stubs;
  Arrivals arrivals;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::map<std::string, int> listeners_per_gov;
  int64_t next_created = 2000000000;
  int next_id = 0;

  Env() {
    dir = std::filesystem::temp_directory_path() / ("vantor-cloud-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    int port = server.Start("127.0.0.1", 0, dir.string());
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    stub = fsv1::Firestore::NewStub(channel);
    // 10,000 orders: most finished, a tenth pending, spread over the governorates and "الكل".
    std::mt19937 rng(7);
    for (int batch = 0; batch < kOrders / 500; ++batch) {
      fsv1::CommitRequest req;
      req.set_database(kDb);
      for (int i = 0; i < 500; ++i) {
        int n = batch * 500 + i;
        const std::string& gov = n % 25 == 0 ? kAll : kGovernorates[rng() % kGovernorates.size()];
        *req.add_writes() = Order("seed" + std::to_string(n), gov, n % 10 == 0 ? "pending" : "dispensed", 1700000000 + n);
      }
      fsv1::CommitResponse resp;
      grpc::ClientContext ctx;
      if (!stub->Commit(&ctx, req, &resp).ok()) throw std::runtime_error("seeding failed");
    }
    // One stream per pharmacy; pharmacy i sits in governorate i mod 19.
    for (int i = 0; i < kPharmacies; ++i) {
      const std::string& gov = kGovernorates[i % kGovernorates.size()];
      ++listeners_per_gov[gov];
      // Each pharmacy is its own client with its own connection (a distinct channel argument
      // keeps gRPC from sharing one).
      grpc::ChannelArguments args;
      args.SetInt("vantor.pharmacy", i);
      pharmacy_stubs.push_back(fsv1::Firestore::NewStub(grpc::CreateCustomChannel(
          "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args)));
      listeners.push_back(std::make_unique<Listener>(pharmacy_stubs.back().get(), gov, &arrivals));
    }
    std::unique_lock lock(arrivals.mu);
    arrivals.cv.wait(lock, [&] { return arrivals.current == kPharmacies; });
  }
  ~Env() {
    for (auto& l : listeners) l->Stop();
    server.Stop();
    std::filesystem::remove_all(dir);
  }

  // Commits one new pending order; returns the answer time and the commit time.
  std::pair<Clock::time_point, int64_t> PostOrder(const std::string& gov, Clock::time_point* sent) {
    *sent = Clock::now();
    fsv1::CommitRequest req;
    req.set_database(kDb);
    *req.add_writes() = Order("new" + std::to_string(next_id++), gov, "pending", next_created++);
    fsv1::CommitResponse resp;
    grpc::ClientContext ctx;
    if (!stub->Commit(&ctx, req, &resp).ok()) throw std::runtime_error("commit failed");
    return {Clock::now(), Nanos(resp.commit_time())};
  }
};

Env* env = nullptr;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// arg 0: an order of one governorate (its ~11 pharmacies); arg 1: an order for "الكل" (all 200).
void CommitToListeners(benchmark::State& state) {
  bool all = state.range(0) == 1;
  std::vector<double> latencies_us;  // from the commit's answer (0 when listeners were first)
  std::vector<double> from_send_us;  // from sending the commit: round trip plus fan-out
  size_t round = 0;
  for (auto _ : state) {
    const std::string& gov = all ? kAll : kGovernorates[round++ % kGovernorates.size()];
    size_t expected = all ? kPharmacies : static_cast<size_t>(env->listeners_per_gov[gov]);
    Clock::time_point sent;
    auto [answered, commit_time] = env->PostOrder(gov, &sent);
    std::unique_lock lock(env->arrivals.mu);
    env->arrivals.cv.wait(lock, [&] { return env->arrivals.by_read_time[commit_time].size() >= expected; });
    auto& times = env->arrivals.by_read_time[commit_time];
    auto last = *std::max_element(times.begin(), times.end());
    latencies_us.push_back(std::max(0.0, std::chrono::duration<double, std::micro>(last - answered).count()));
    from_send_us.push_back(std::chrono::duration<double, std::micro>(last - sent).count());
    env->arrivals.by_read_time.erase(commit_time);
  }
  state.counters["listeners"] = static_cast<double>(all ? kPharmacies : kPharmacies / kGovernorates.size());
  state.counters["p50_us"] = Percentile(latencies_us, 0.50);
  state.counters["p99_us"] = Percentile(latencies_us, 0.99);
  state.counters["send_p50_us"] = Percentile(from_send_us, 0.50);
  state.counters["send_p99_us"] = Percentile(from_send_us, 0.99);
}
BENCHMARK(CommitToListeners)->Arg(0)->Arg(1)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Commits per second: each commit updates one stored order that no listener holds.
void Commit(benchmark::State& state) {
  std::mt19937 rng(static_cast<unsigned>(state.thread_index() + 1));
  for (auto _ : state) {
    int n = static_cast<int>(rng() % kOrders);
    if (n % 10 == 0) ++n;  // keep away from the pending ones
    fsv1::CommitRequest req;
    req.set_database(kDb);
    auto* w = req.add_writes();
    w->mutable_update()->set_name(kRoot + "/orders/seed" + std::to_string(n));
    (*w->mutable_update()->mutable_fields())["pharmacist_archive_note"] = Str("تم صرف العلاج " + std::to_string(rng()));
    w->mutable_update_mask()->add_field_paths("pharmacist_archive_note");
    w->mutable_current_document()->set_exists(true);
    fsv1::CommitResponse resp;
    grpc::ClientContext ctx;
    if (!env->stub->Commit(&ctx, req, &resp).ok()) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Commit)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One governorate's feed over the 10,000 orders.
void FeedQuery(benchmark::State& state) {
  size_t results = 0;
  for (auto _ : state) {
    fsv1::RunQueryRequest req;
    req.set_parent(kRoot);
    *req.mutable_structured_query() = Feed("واسط");
    grpc::ClientContext ctx;
    auto reader = env->stub->RunQuery(&ctx, req);
    fsv1::RunQueryResponse r;
    results = 0;
    while (reader->Read(&r)) results += r.has_document();
    if (!reader->Finish().ok()) state.SkipWithError("query failed");
  }
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(FeedQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same query through the in-process API: the server's own share of the cost.
void FeedQueryInProcess(benchmark::State& state) {
  size_t results = 0;
  for (auto _ : state) {
    fsv1::RunQueryRequest req;
    req.set_parent(kRoot);
    *req.mutable_structured_query() = Feed("واسط");
    std::vector<fsv1::RunQueryResponse> out;
    if (!env->server.RunQuery(req, &out).ok()) state.SkipWithError("query failed");
    results = out.size();
  }
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(FeedQueryInProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  env = nullptr;
  return 0;
}

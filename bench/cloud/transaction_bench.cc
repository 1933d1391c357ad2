// BeginTransaction while many transactions are open (each caller idle, up to its limit, from
// many addresses' worth of in-process callers): the cost of one begin must not grow with the
// number that are open.
//
//   BeginWithOpen/N: one iteration = one BeginTransaction and its Rollback, with N others open.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "vantor/cloud/server.h"

namespace {

namespace fsv1 = google::firestore::v1;
const std::string kDb = "projects/vantor-local/databases/(default)";

void BeginWithOpen(benchmark::State& state) {
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("vantor-txn-bench-" + std::to_string(rd()));
  vantor::cloud::Server server;
  server.Start("127.0.0.1", 0, dir.string());
  fsv1::BeginTransactionRequest begin;
  begin.set_database(kDb);
  fsv1::BeginTransactionResponse resp;
  for (int64_t i = 0; i < state.range(0); ++i) server.BeginTransaction(begin, &resp);
  fsv1::RollbackRequest rollback;
  rollback.set_database(kDb);
  for (auto _ : state) {
    server.BeginTransaction(begin, &resp);
    rollback.set_transaction(resp.transaction());
    server.Rollback(rollback);
  }
  server.Stop();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BeginWithOpen)->Arg(0)->Arg(1000)->Arg(40000);

}  // namespace

BENCHMARK_MAIN();

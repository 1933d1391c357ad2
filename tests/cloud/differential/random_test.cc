// Seeded random operations on both servers: commits of several writes (sets, masks,
// preconditions, deletes, transforms), queries with random filters, orders, limits, offsets
// and cursors, reads, and listen targets that must follow every commit. A failure names the
// seed; VANTOR_DIFF_SEED=<seed> replays it, VANTOR_DIFF_STEPS=<n> changes the number of steps.
#include <cstdlib>
#include <iostream>

#include "listen_twin.h"
#include "random_ops.h"

namespace difftest {
namespace {

uint64_t RandomSeed() {
  const char* seed = std::getenv("VANTOR_DIFF_SEED");
  return seed && *seed ? std::strtoull(seed, nullptr, 10) : std::random_device{}();
}

int Steps(int otherwise) {
  const char* steps = std::getenv("VANTOR_DIFF_STEPS");
  return steps && *steps ? std::atoi(steps) : otherwise;
}

// A random commit of one to three writes, rendered for the failure message.
std::vector<fsv1::Write> RandomCommit(RandomOps& r, std::string* what) {
  std::vector<fsv1::Write> writes;
  for (size_t i = r.Pick(3) + 1; i > 0; --i) writes.push_back(r.RandomWrite());
  for (const auto& w : writes) *what += "\n    " + w.ShortDebugString();
  return writes;
}

// The documents of a collection group with the fields the operations write.
SQ Everything(const std::string& collection) {
  SQ all;
  all.add_from()->set_collection_id(collection);
  all.mutable_from(0)->set_all_descendants(true);
  for (const char* f : {"f", "g", "m", "arr"}) all.mutable_select()->add_fields()->set_field_path(f);
  return all;
}

class RandomTest : public TwinTest {};

TEST_F(RandomTest, SameAnswers) {
  const uint64_t seed = RandomSeed();
  const int steps = Steps(250);
  RandomOps r(*this, seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with VANTOR_DIFF_SEED=" + std::to_string(seed) +
               ")");
  std::cout << "[ seed ] " << seed << "\n";
  for (int step = 0; step < steps && !HasFailure(); ++step) {
    const std::string at = "step " + std::to_string(step) + " of seed " + std::to_string(seed) + ": ";
    switch (r.Pick(10)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        std::string what;
        std::vector<fsv1::Write> writes = RandomCommit(r, &what);
        Same(at + "commit" + what, [&](Side& s) { return Commit(s, writes); });
        break;
      }
      case 4: {
        fsv1::BatchGetDocumentsRequest req;
        req.set_database(db_);
        for (size_t i = r.Pick(3) + 1; i > 0; --i) req.add_documents(Name(r.Path()));
        Same(at + "batch get " + req.ShortDebugString(), [&](Side& s) { return BatchGet(s, req); });
        break;
      }
      default: {
        SQ q = r.RandomQuery();
        // Collection groups from the root: see cloud/README.md for those under a document.
        const std::string parent = !q.from(0).all_descendants() && r.Chance(10) ? Name("r/a") : "";
        Same(at + "query " + q.ShortDebugString(), [&](Side& s) { return RunQuery(s, q, parent); });
      }
    }
  }
  for (const std::string coll : {"r", "s"})
    Same("every document of " + coll + " in the end, seed " + std::to_string(seed),
         [&](Side& s) { return RunQuery(s, Everything(coll)); });
}

class RandomListenTest : public ListenTwin {};

// Random query targets and a documents target on one stream, through random commits: after
// each commit both streams settle on what their own server answers, and show the same.
TEST_F(RandomListenTest, StreamsFollowEveryCommit) {
  const uint64_t seed = RandomSeed();
  const int steps = Steps(250) / 5;
  RandomOps r(*this, seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with VANTOR_DIFF_SEED=" + std::to_string(seed) +
               ")");
  std::cout << "[ seed ] " << seed << "\n";
  // Targets the service takes: a query that our side answers (the comparisons check Google's).
  std::vector<SQ> queries;
  while (queries.size() < 4) {
    SQ q = r.RandomQuery();
    if (q.from(0).all_descendants() && r.Chance(50)) continue;
    if (RunQuery(ours_, q).rfind("OK", 0) == 0) queries.push_back(q);
  }
  std::vector<std::string> paths = {r.Path(), r.Path(), r.Path()};
  for (size_t i = 0; i < queries.size(); ++i)
    Same("listen to " + queries[i].ShortDebugString() + ", seed " + std::to_string(seed),
         [&](Side& s) { return Listen(s, static_cast<int32_t>(2 * i + 2), queries[i]); });
  Same("listen to three documents, seed " + std::to_string(seed),
       [&](Side& s) { return ListenTo(s, 20, paths); });
  for (int step = 0; step < steps && !HasFailure(); ++step) {
    std::string what;
    std::vector<fsv1::Write> writes = RandomCommit(r, &what);
    Same("step " + std::to_string(step) + " of seed " + std::to_string(seed) + ": commit" + what,
         [&](Side& s) { return WriteAndSee(s, writes); });
  }
}

}  // namespace
}  // namespace difftest

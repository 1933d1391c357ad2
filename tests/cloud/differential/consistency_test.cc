// What a transaction sees and what it may commit: query results checked at the commit (no
// write skew), every read of a transaction from one moment, and reads at a past read time.
#include <future>
#include <thread>

#include "twin.h"

namespace difftest {
namespace {

class ConsistencyTest : public TwinTest {
 protected:
  // The value of `n` in a document, or "missing", or the refusal, read in `transaction` or at
  // `read_time` when given.
  std::string ReadN(Side& s, const std::string& path, const std::string& transaction = "",
                    const google::protobuf::Timestamp* read_time = nullptr) {
    fsv1::GetDocumentRequest req;
    req.set_name(Name(path));
    if (!transaction.empty()) req.set_transaction(transaction);
    if (read_time) *req.mutable_read_time() = *read_time;
    fsv1::Document doc;
    grpc::Status status = s.stub->GetDocument(s.Ctx().get(), req, &doc);
    if (status.error_code() == grpc::StatusCode::NOT_FOUND) return "missing";
    if (!status.ok()) return RenderStatus(status);
    return std::to_string(doc.fields().at("n").integer_value());
  }

  // The values of `n` a query of collection `c` answers (in name order), or its refusal.
  std::string QueryN(Side& s, const std::string& c, const std::string& transaction = "",
                     const google::protobuf::Timestamp* read_time = nullptr) {
    fsv1::RunQueryRequest req;
    req.set_parent(root_);
    req.mutable_structured_query()->add_from()->set_collection_id(c);
    if (!transaction.empty()) req.set_transaction(transaction);
    if (read_time) *req.mutable_read_time() = *read_time;
    auto ctx = s.Ctx();
    auto reader = s.stub->RunQuery(ctx.get(), req);
    fsv1::RunQueryResponse r;
    std::string values;
    while (reader->Read(&r))
      if (r.has_document())
        values += (values.empty() ? "" : ",") + std::to_string(r.document().fields().at("n").integer_value());
    grpc::Status status = reader->Finish();
    return status.ok() ? "[" + values + "]" : RenderStatus(status);
  }

  // Commits `writes` outside any transaction; the commit time in `at`.
  std::string Outside(Side& s, const std::vector<fsv1::Write>& writes,
                      google::protobuf::Timestamp* at = nullptr) {
    fsv1::CommitResponse resp;
    std::string answer = Commit(s, writes, "", &resp);
    if (at) *at = resp.commit_time();
    return answer.substr(0, answer.find(' '));
  }

  std::string BeginAt(Side& s, const google::protobuf::Timestamp& read_time, std::string* transaction) {
    fsv1::BeginTransactionRequest req;
    req.set_database(db_);
    *req.mutable_options()->mutable_read_only()->mutable_read_time() = read_time;
    fsv1::BeginTransactionResponse resp;
    grpc::Status status = s.stub->BeginTransaction(s.Ctx().get(), req, &resp);
    *transaction = resp.transaction();
    return RenderStatus(status);
  }

  // One attempt of "count the documents with k == 1; while there are fewer than two, add one",
  // up to its commit, which `commit` runs.
  struct Attempt {
    std::string txn;
    int matches = 0;
    std::vector<fsv1::Write> writes;
  };
  Attempt Prepare(Side& s, const std::string& id) {
    Attempt a;
    Begin(s, &a.txn);
    fsv1::RunQueryRequest req;
    req.set_parent(root_);
    *req.mutable_structured_query() = MakeQuery("skew", {{"k", FF::EQUAL, Int(1)}});
    req.set_transaction(a.txn);
    auto ctx = s.Ctx();
    auto reader = s.stub->RunQuery(ctx.get(), req);
    fsv1::RunQueryResponse r;
    while (reader->Read(&r)) a.matches += r.has_document();
    EXPECT_TRUE(reader->Finish().ok()) << s.label;
    if (a.matches < 2) a.writes.push_back(Set("skew/" + id, {{"k", Int(1)}, {"n", Int(1)}}));
    return a;
  }
  grpc::StatusCode CommitAttempt(Side& s, const Attempt& a) {
    fsv1::CommitRequest req;
    req.set_database(db_);
    req.set_transaction(a.txn);
    for (const auto& w : a.writes) *req.add_writes() = w;
    fsv1::CommitResponse resp;
    return s.stub->Commit(s.Ctx(20).get(), req, &resp).error_code();
  }
};

// Two transactions each read the same query and each add a document that it matches: the
// second to commit finds the result changed, is aborted and runs again.
TEST_F(ConsistencyTest, QueriesAreCheckedAtTheCommit) {
  Seed({Set("skew/first", {{"k", Int(1)}, {"n", Int(1)}})});
  Same("write skew through a query", [&](Side& s) {
    Attempt one = Prepare(s, "one"), two = Prepare(s, "two");
    // The commits may wait for each other's locks: both run at once.
    auto first = std::async(std::launch::async, [&] { return CommitAttempt(s, one); });
    auto second = std::async(std::launch::async, [&] { return CommitAttempt(s, two); });
    std::vector<grpc::StatusCode> codes = {first.get(), second.get()};
    const std::vector<std::string> ids = {"one", "two"};
    int committed = 0, aborted = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
      committed += codes[i] == grpc::StatusCode::OK;
      aborted += codes[i] == grpc::StatusCode::ABORTED;
      // An aborted attempt runs again, as a client runs it.
      for (int retry = 0; retry < 5 && codes[i] == grpc::StatusCode::ABORTED; ++retry)
        codes[i] = CommitAttempt(s, Prepare(s, ids[i]));
    }
    return "first attempts: at most one committed " + std::string(committed <= 1 ? "yes" : "no") +
           ", the others aborted " + (committed + aborted == 2 ? "yes" : "no") + "; after the retries " +
           RenderStatus(grpc::Status(codes[0], "")) + ", " + RenderStatus(grpc::Status(codes[1], "")) +
           "; matches " + QueryN(s, "skew");
  });
  // Each case in a collection of its own: the emulator aborts the outside write instead (its
  // transaction holds locks; see cloud/README.md), so the two databases part after it.
  auto changed = [&](const std::string& what, const std::string& c, const std::vector<fsv1::Write>& outside,
                     const std::string& expected) {
    Seed({Set(c + "/a", {{"n", Int(1)}}), Set(c + "/b", {{"n", Int(5)}})});
    auto run = [&](Side& s) {
      std::string txn;
      Begin(s, &txn);
      std::string answer = "read " + QueryN(s, c, txn);
      answer += ", outside " + Outside(s, outside);
      std::string commit = Commit(s, {Set("elsewhere/" + c, {{"n", Int(1)}})}, txn);
      return answer + ", commit " + commit.substr(0, commit.find(' '));
    };
    if (expected.empty())
      Same(what, run);
    else
      Documented(what, run, expected);
  };
  changed("a document added to a query's result", "added", {Set("added/c", {{"n", Int(7)}})},
          "read [1,5], outside OK, commit ABORTED");
  changed("a document changed within a query's result", "within", {Set("within/a", {{"n", Int(2)}})},
          "read [1,5], outside OK, commit ABORTED");
  changed("a document removed from a query's result", "removed", {Delete("removed/b")},
          "read [1,5], outside OK, commit ABORTED");
  changed("a query's result unchanged by a commit elsewhere", "kept", {Set("other/y", {{"n", Int(1)}})}, "");
}

// A transaction's reads all see the state of its first read, whatever commits between them.
TEST_F(ConsistencyTest, ReadsFromOneMoment) {
  Seed({Set("m/a", {{"n", Int(1)}}), Set("m/b", {{"n", Int(1)}})});
  Same("a read-only transaction around an outside batch", [&](Side& s) {
    std::string txn;
    Begin(s, &txn, true);
    std::string answer = "a " + ReadN(s, "m/a", txn);
    answer += ", outside " + Outside(s, {Set("m/a", {{"n", Int(2)}}), Set("m/b", {{"n", Int(2)}}),
                                         Set("m/c", {{"n", Int(2)}})});
    answer +=
        ", b " + ReadN(s, "m/b", txn) + ", c " + ReadN(s, "m/c", txn) + ", query " + QueryN(s, "m", txn);
    answer += "; after it a " + ReadN(s, "m/a") + ", query " + QueryN(s, "m");
    return answer + "; commit " + Commit(s, {}, txn).substr(0, 2);
  });
  Same("a transaction begun by a query, then a delete outside", [&](Side& s) {
    std::string txn;
    std::string answer = BeginWithQuery(s, "m", &txn, true);
    answer += ", outside " + Outside(s, {Delete("m/a"), Set("m/d", {{"n", Int(3)}})});
    return answer + ", a " + ReadN(s, "m/a", txn) + ", d " + ReadN(s, "m/d", txn) + ", query " +
           QueryN(s, "m", txn);
  });
  // In a read-write transaction the emulator's outside batch waits for the transaction (which
  // holds a); ours commits, and the transaction still reads the state before it.
  Seed({Set("w/a", {{"n", Int(1)}}), Set("w/b", {{"n", Int(1)}})});
  Same("a read-write transaction around an outside batch", [&](Side& s) {
    std::string txn;
    Begin(s, &txn);
    std::string answer = "a " + ReadN(s, "w/a", txn);
    auto outside = std::async(std::launch::async, [&] {
      return Outside(s, {Set("w/a", {{"n", Int(2)}}), Set("w/c", {{"n", Int(2)}})});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    answer += ", b " + ReadN(s, "w/b", txn) + ", c " + ReadN(s, "w/c", txn);
    answer += "; rollback " + Rollback(s, txn);
    answer += ", outside " + outside.get();
    return answer + ", a " + ReadN(s, "w/a");
  });
}

// Reads at a read time before the latest commit: the state then where this server knows it
// (nothing in reach changed since), FAILED_PRECONDITION where it would need a history it does
// not keep. Google's emulator keeps every version.
TEST_F(ConsistencyTest, PastReadTimes) {
  Same("a document unchanged since, and one made since", [&](Side& s) {
    google::protobuf::Timestamp before, at;
    Outside(s, {Set("p/a", {{"n", Int(1)}})}, &before);
    Outside(s, {Set("q/a", {{"n", Int(1)}})}, &at);
    Outside(s, {Set("p/later", {{"n", Int(2)}}), Set("q/b", {{"n", Int(2)}})});
    std::string txn;
    std::string answer = "a " + ReadN(s, "p/a", "", &at) + ", later " + ReadN(s, "p/later", "", &at) +
                         ", never " + ReadN(s, "p/never", "", &at) + ", query " + QueryN(s, "p", "", &at);
    answer += "; q/a before it was made " + ReadN(s, "q/a", "", &before);
    answer += "; read-only at that time " + BeginAt(s, at, &txn);
    return answer + ": a " + ReadN(s, "p/a", txn) + ", later " + ReadN(s, "p/later", txn) + ", query " +
           QueryN(s, "p", txn);
  });
  Same("a read-only transaction at the present time, then a change", [&](Side& s) {
    google::protobuf::Timestamp at;
    Outside(s, {Set("now/a", {{"n", Int(1)}})}, &at);
    std::string txn;
    std::string answer = BeginAt(s, at, &txn);
    answer += ", outside " + Outside(s, {Set("now/a", {{"n", Int(2)}}), Set("now/b", {{"n", Int(2)}})});
    return answer + ", a " + ReadN(s, "now/a", txn) + ", b " + ReadN(s, "now/b", txn) + ", query " +
           QueryN(s, "now", txn);
  });
  auto past = [&](const std::string& what, const std::vector<fsv1::Write>& change, const std::string& read,
                  const std::string& expected) {
    Documented(
        what,
        [&](Side& s) {
          google::protobuf::Timestamp at;
          Outside(s, {Set("h/a", {{"n", Int(1)}}), Set("h/b", {{"n", Int(1)}})}, &at);
          Outside(s, change);
          std::string txn;
          BeginAt(s, at, &txn);
          if (read == "query") return QueryN(s, "h", "", &at) + ", in a transaction " + QueryN(s, "h", txn);
          return ReadN(s, read, "", &at) + ", in a transaction " + ReadN(s, read, txn);
        },
        expected);
  };
  past("a document changed since", {Set("h/a", {{"n", Int(2)}})}, "h/a",
       "FAILED_PRECONDITION, in a transaction FAILED_PRECONDITION");
  past("a document deleted since", {Delete("h/a")}, "h/a",
       "FAILED_PRECONDITION, in a transaction FAILED_PRECONDITION");
  past("a missing document where another was deleted since", {Delete("h/b")}, "h/x",
       "FAILED_PRECONDITION, in a transaction FAILED_PRECONDITION");
  past("a query over a changed document", {Set("h/b", {{"n", Int(3)}})}, "query",
       "FAILED_PRECONDITION, in a transaction FAILED_PRECONDITION");
}

}  // namespace
}  // namespace difftest

// Reads and transactions: GetDocument, BatchGetDocuments with found, missing and repeated
// names, read-write and read-only transactions, contention; and the operations that our side
// does not serve.
#include <future>
#include <thread>

#include "twin.h"

namespace difftest {
namespace {

class ReadsTest : public TwinTest {
 protected:
  fsv1::BatchGetDocumentsRequest Batch(const std::vector<std::string>& paths) const {
    fsv1::BatchGetDocumentsRequest req;
    req.set_database(db_);
    for (const auto& p : paths) req.add_documents(p.rfind("projects/", 0) == 0 ? p : Name(p));
    return req;
  }
};

TEST_F(ReadsTest, BatchGet) {
  Seed(
      {Set("r/a", {{"n", Int(1)}, {"m", Map({{"x", Int(1)}, {"y", Int(2)}})}}), Set("r/b", {{"n", Int(2)}})});
  Same("found and missing", [&](Side& s) { return BatchGet(s, Batch({"r/a", "r/missing", "r/b"})); });
  Same("one name twice", [&](Side& s) {
    return BatchGet(s, Batch({"r/a", "r/a", "r/missing", "r/missing"}));
  });
  Same("no names", [&](Side& s) { return BatchGet(s, Batch({})); });
  Same("with a mask", [&](Side& s) {
    auto req = Batch({"r/a", "r/b"});
    req.mutable_mask()->add_field_paths("m.y");
    return BatchGet(s, req);
  });
  Same("a collection name", [&](Side& s) { return BatchGet(s, Batch({"r"})); });
  Same("a name in another project",
       [&](Side& s) { return BatchGet(s, Batch({"projects/another/databases/(default)/documents/r/a"})); });
  Same("a reserved id", [&](Side& s) { return BatchGet(s, Batch({"r/__a__"})); });
  Same("in a new transaction", [&](Side& s) {
    auto req = Batch({"r/a", "r/missing"});
    req.mutable_new_transaction()->mutable_read_write();
    return BatchGet(s, req);
  });
  Same("in a new read-only transaction with no names", [&](Side& s) {
    auto req = Batch({});
    req.mutable_new_transaction()->mutable_read_only();
    return BatchGet(s, req);
  });
  Same("in an unknown transaction", [&](Side& s) {
    auto req = Batch({"r/a"});
    req.set_transaction("no such transaction");
    return BatchGet(s, req);
  });
}

TEST_F(ReadsTest, GetDocument) {
  Seed({Set("r/a", {{"n", Int(1)}})});
  for (const std::string path : {"r/a", "r/missing", "r", "r/a/s", "r/a/s/t", "r//a"})
    Same("get " + path, [&](Side& s) { return Get(s, Name(path)); });
  Same("get in another project",
       [&](Side& s) { return Get(s, "projects/another/databases/(default)/documents/r/a"); });
  Same("get in another database",
       [&](Side& s) { return Get(s, "projects/" + project_ + "/databases/other/documents/r/a"); });
  // A read at a time: not in the future, not older than the versions kept.
  for (const int64_t seconds : {1700000000LL, 4000000000LL}) {
    Same("get at a read time of " + std::to_string(seconds), [&](Side& s) {
      fsv1::GetDocumentRequest req;
      req.set_name(Name("r/a"));
      req.mutable_read_time()->set_seconds(seconds);
      fsv1::Document doc;
      return RenderStatus(s.stub->GetDocument(s.Ctx().get(), req, &doc));
    });
  }
  Same("get with an empty transaction", [&](Side& s) {
    fsv1::GetDocumentRequest req;
    req.set_name(Name("r/a"));
    req.set_transaction("");
    fsv1::Document doc;
    return RenderStatus(s.stub->GetDocument(s.Ctx().get(), req, &doc));
  });
  Same("query with an empty transaction", [&](Side& s) {
    fsv1::RunQueryRequest req;
    req.set_parent(root_);
    req.mutable_structured_query()->add_from()->set_collection_id("r");
    req.set_transaction("");
    auto ctx = s.Ctx();
    auto reader = s.stub->RunQuery(ctx.get(), req);
    fsv1::RunQueryResponse r;
    while (reader->Read(&r)) {
    }
    return RenderStatus(reader->Finish());
  });
}

TEST_F(ReadsTest, Transactions) {
  Seed({Set("t/a", {{"n", Int(1)}}), Set("t/b", {{"n", Int(1)}})});
  Same("read, then write what was read", [&](Side& s) {
    std::string txn;
    std::string answer = Begin(s, &txn);
    fsv1::GetDocumentRequest req;
    req.set_name(Name("t/a"));
    req.set_transaction(txn);
    fsv1::Document doc;
    answer += " get " + RenderStatus(s.stub->GetDocument(s.Ctx().get(), req, &doc));
    answer += "\n  " + Commit(s, {Set("t/a", {{"n", Int(doc.fields().at("n").integer_value() + 1)}})}, txn);
    return answer + "\n  read " + Get(s, Name("t/a"));
  });
  Same("a query in a transaction", [&](Side& s) {
    std::string txn;
    std::string answer = Begin(s, &txn);
    SQ q;
    q.add_from()->set_collection_id("t");
    answer += " query " + RunQuery(s, q, "", txn);
    return answer + "\n  " + Commit(s, {Set("t/c", {{"n", Int(3)}})}, txn);
  });
  Same("a query that begins a transaction", [&](Side& s) {
    std::string txn;
    std::string answer = BeginWithQuery(s, "nothing", &txn);
    answer += (txn.empty() ? " without" : " with") + std::string(" a transaction");
    return answer + "\n  " + Commit(s, {Set("t/q", {{"n", Int(1)}})}, txn);
  });
  Same("writes in a read-only transaction", [&](Side& s) {
    std::string txn;
    std::string answer = Begin(s, &txn, true);
    return answer + "\n  " + Commit(s, {Set("t/ro", {{"n", Int(1)}})}, txn);
  });
  Same("commit twice", [&](Side& s) {
    std::string txn;
    std::string answer = Begin(s, &txn);
    answer += "\n  " + Commit(s, {Set("t/twice", {{"n", Int(1)}})}, txn);
    return answer + "\n  " + Commit(s, {Set("t/twice", {{"n", Int(2)}})}, txn);
  });
  Same("rollback, then commit", [&](Side& s) {
    std::string txn;
    std::string answer = Begin(s, &txn);
    answer += "\n  rollback " + Rollback(s, txn);
    answer += "\n  rollback again " + Rollback(s, txn);
    return answer + "\n  " + Commit(s, {}, txn);
  });
  Same("an unknown transaction", [&](Side& s) { return Commit(s, {}, "no such transaction"); });
  Same("rollback without a transaction", [&](Side& s) { return Rollback(s, ""); });
}

// Two transactions read the same document and both write it: one of them wins, and the
// document holds the winner's value.
TEST_F(ReadsTest, TransactionsUnderContention) {
  Seed({Set("c/counter", {{"n", Int(0)}})});
  Same("two transactions on one document", [&](Side& s) {
    std::string t1, t2;
    Begin(s, &t1);
    Begin(s, &t2);
    auto read = [&](const std::string& txn) {
      fsv1::GetDocumentRequest req;
      req.set_name(Name("c/counter"));
      req.set_transaction(txn);
      fsv1::Document doc;
      return RenderStatus(s.stub->GetDocument(s.Ctx().get(), req, &doc));
    };
    std::string answer = "read " + read(t1) + ", " + read(t2);
    // The second commit may wait for the first transaction's lock: both run at once.
    auto first = std::async(std::launch::async, [&] {
      fsv1::CommitRequest req;
      req.set_database(db_);
      req.set_transaction(t1);
      *req.add_writes() = Set("c/counter", {{"n", Int(1)}});
      fsv1::CommitResponse resp;
      return s.stub->Commit(s.Ctx(20).get(), req, &resp).error_code();
    });
    auto second = std::async(std::launch::async, [&] {
      fsv1::CommitRequest req;
      req.set_database(db_);
      req.set_transaction(t2);
      *req.add_writes() = Set("c/counter", {{"n", Int(2)}});
      fsv1::CommitResponse resp;
      return s.stub->Commit(s.Ctx(20).get(), req, &resp).error_code();
    });
    const int a = first.get(), b = second.get();
    fsv1::Document doc;
    fsv1::GetDocumentRequest get;
    get.set_name(Name("c/counter"));
    s.stub->GetDocument(s.Ctx().get(), get, &doc);
    const int64_t n = doc.fields().at("n").integer_value();
    // Under contention a server may abort both; it never lets both commit.
    const bool at_most_one = a != 0 || b != 0;
    const bool others_aborted =
        (a == 0 || a == grpc::StatusCode::ABORTED) && (b == 0 || b == grpc::StatusCode::ABORTED);
    const bool stored = a == 0 ? n == 1 : b == 0 ? n == 2 : n == 0;
    return answer + "; at most one commit won: " + (at_most_one ? "yes" : "no") +
           ", every other ABORTED: " + (others_aborted ? "yes" : "no") +
           ", the stored value is the winner's: " + (stored ? "yes" : "no");
  });
  // Firestore's server libraries lock what a transaction read, so that a write from outside
  // waits for it; this server checks at the commit instead, and the transaction is retried.
  Documented(
      "a write outside the transaction after its read",
      [&](Side& s) {
        std::string txn;
        Begin(s, &txn);
        fsv1::GetDocumentRequest req;
        req.set_name(Name("c/counter"));
        req.set_transaction(txn);
        fsv1::Document doc;
        std::string answer = "read " + RenderStatus(s.stub->GetDocument(s.Ctx().get(), req, &doc));
        auto commit = [&](int n, const std::string& transaction) {
          fsv1::CommitRequest c;
          c.set_database(db_);
          c.set_transaction(transaction);
          *c.add_writes() = Set("c/counter", {{"n", Int(n)}});
          fsv1::CommitResponse resp;
          return RenderStatus(s.stub->Commit(s.Ctx(20).get(), c, &resp));
        };
        auto outside = std::async(std::launch::async, [&] { return commit(10, ""); });
        // The outside write reaches the server first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string inside = commit(20, txn);
        std::string out = outside.get();
        fsv1::GetDocumentRequest get;
        get.set_name(Name("c/counter"));
        s.stub->GetDocument(s.Ctx().get(), get, &doc);
        return answer + "\n  transaction " + inside + "\n  outside " + out +
               "\n  stored n: " + std::to_string(doc.fields().at("n").integer_value());
      },
      "read OK\n  transaction ABORTED\n  outside OK\n  stored n: 10");
}

// Operations our side does not serve: each answers UNIMPLEMENTED.
TEST_F(ReadsTest, OperationsNotServed) {
  Seed({Set("u/a", {{"n", Int(1)}})});
  auto unary = [&](const std::string& what, auto call) {
    Documented(
        what, [&](Side& s) { return RenderStatus(call(s)); }, "UNIMPLEMENTED");
  };
  unary("ListDocuments", [&](Side& s) {
    fsv1::ListDocumentsRequest req;
    req.set_parent(root_);
    req.set_collection_id("u");
    fsv1::ListDocumentsResponse resp;
    return s.stub->ListDocuments(s.Ctx().get(), req, &resp);
  });
  unary("ListCollectionIds", [&](Side& s) {
    fsv1::ListCollectionIdsRequest req;
    req.set_parent(root_);
    fsv1::ListCollectionIdsResponse resp;
    return s.stub->ListCollectionIds(s.Ctx().get(), req, &resp);
  });
  unary("BatchWrite", [&](Side& s) {
    fsv1::BatchWriteRequest req;
    req.set_database(db_);
    *req.add_writes() = Set("u/b", {{"n", Int(2)}});
    fsv1::BatchWriteResponse resp;
    return s.stub->BatchWrite(s.Ctx().get(), req, &resp);
  });
  unary("CreateDocument", [&](Side& s) {
    fsv1::CreateDocumentRequest req;
    req.set_parent(root_);
    req.set_collection_id("u");
    req.set_document_id("c");
    fsv1::Document resp;
    return s.stub->CreateDocument(s.Ctx().get(), req, &resp);
  });
  unary("UpdateDocument", [&](Side& s) {
    fsv1::UpdateDocumentRequest req;
    req.mutable_document()->set_name(Name("u/a"));
    fsv1::Document resp;
    return s.stub->UpdateDocument(s.Ctx().get(), req, &resp);
  });
  unary("DeleteDocument", [&](Side& s) {
    fsv1::DeleteDocumentRequest req;
    req.set_name(Name("u/a"));
    google::protobuf::Empty resp;
    return s.stub->DeleteDocument(s.Ctx().get(), req, &resp);
  });
  unary("PartitionQuery", [&](Side& s) {
    fsv1::PartitionQueryRequest req;
    req.set_parent(root_);
    req.mutable_structured_query()->add_from()->set_collection_id("u");
    req.set_partition_count(2);
    fsv1::PartitionQueryResponse resp;
    return s.stub->PartitionQuery(s.Ctx().get(), req, &resp);
  });
  unary("RunAggregationQuery", [&](Side& s) {
    fsv1::RunAggregationQueryRequest req;
    req.set_parent(root_);
    auto* agg = req.mutable_structured_aggregation_query();
    agg->mutable_structured_query()->add_from()->set_collection_id("u");
    agg->add_aggregations()->mutable_count();
    auto ctx = s.Ctx();
    auto reader = s.stub->RunAggregationQuery(ctx.get(), req);
    fsv1::RunAggregationQueryResponse r;
    while (reader->Read(&r)) {
    }
    return reader->Finish();
  });
}

}  // namespace
}  // namespace difftest

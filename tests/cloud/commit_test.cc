// Commit: set, update with a mask, delete, preconditions, transforms, atomicity, limits and
// bad input; transactions and their conflicts; the Write stream.
#include <mutex>

#include "support.h"

namespace cloudtest {
namespace {

using FieldTransform = fsv1::DocumentTransform::FieldTransform;

class CommitTest : public CloudTest {};

TEST_F(CommitTest, SetUpdateDeleteAndTimes) {
  fsv1::CommitResponse r1;
  ASSERT_TRUE(
      Commit({Set("orders/o1", {{"status", Str("pending")}, {"n", Map({{"a", Int(1)}, {"b", Int(2)}})}})},
             &r1)
          .ok());
  ASSERT_EQ(r1.write_results_size(), 1);
  fsv1::Document doc;
  ASSERT_TRUE(Get("orders/o1", &doc).ok());
  EXPECT_EQ(doc.fields().at("status").string_value(), "pending");
  EXPECT_EQ(doc.create_time().seconds(), r1.commit_time().seconds());
  EXPECT_EQ(doc.update_time().nanos(), r1.commit_time().nanos());

  // An update changes only the masked fields; a masked field absent from the data is removed.
  ASSERT_TRUE(Commit({Update("orders/o1", {{"status", Str("dispensed")}}, {"status", "n.b"})}).ok());
  fsv1::Write fixed = Update("orders/o1", {}, {"n.a"});
  (*fixed.mutable_update()->mutable_fields())["n"] = Map({{"a", Int(7)}});
  ASSERT_TRUE(Commit({fixed}).ok());
  ASSERT_TRUE(Get("orders/o1", &doc).ok());
  EXPECT_EQ(doc.fields().at("status").string_value(), "dispensed");
  EXPECT_EQ(doc.fields().at("n").map_value().fields().at("a").integer_value(), 7);
  EXPECT_EQ(doc.fields().at("n").map_value().fields().count("b"), 0u);
  EXPECT_EQ(doc.create_time().nanos(), r1.commit_time().nanos());

  ASSERT_TRUE(Commit({Delete("orders/o1")}).ok());
  EXPECT_EQ(Get("orders/o1", &doc).error_code(), grpc::StatusCode::NOT_FOUND);
}

TEST_F(CommitTest, PreconditionsAndAtomicity) {
  // An update of a missing document fails with NOT_FOUND and writes nothing else of the batch.
  grpc::Status s = Commit({Set("a/1", {{"x", Int(1)}}), Update("a/missing", {{"x", Int(1)}})});
  EXPECT_EQ(s.error_code(), grpc::StatusCode::NOT_FOUND);
  fsv1::Document doc;
  EXPECT_EQ(Get("a/1", &doc).error_code(), grpc::StatusCode::NOT_FOUND);

  fsv1::CommitResponse r;
  ASSERT_TRUE(Commit({Set("a/1", {{"x", Int(1)}})}, &r).ok());
  fsv1::Write create = Set("a/1", {{"x", Int(2)}});
  create.mutable_current_document()->set_exists(false);
  EXPECT_EQ(Commit({create}).error_code(), grpc::StatusCode::ALREADY_EXISTS);

  fsv1::Write stale = Set("a/1", {{"x", Int(3)}});
  stale.mutable_current_document()->mutable_update_time()->set_seconds(1);
  EXPECT_EQ(Commit({stale}).error_code(), grpc::StatusCode::FAILED_PRECONDITION);

  fsv1::Write fresh = Set("a/1", {{"x", Int(4)}});
  *fresh.mutable_current_document()->mutable_update_time() = r.write_results(0).update_time();
  EXPECT_TRUE(Commit({fresh}).ok());
  ASSERT_TRUE(Get("a/1", &doc).ok());
  EXPECT_EQ(doc.fields().at("x").integer_value(), 4);
}

TEST_F(CommitTest, Transforms) {
  ASSERT_TRUE(
      Commit({Set("orders/o1", {{"ignored_by", Arr({Str("p1")})}, {"hidden", Str("not a list")}})}).ok());
  fsv1::Write w = Update("orders/o1", {}, {});
  auto add = [&](const std::string& field, std::vector<Value> items) {
    auto* t = w.add_update_transforms();
    t->set_field_path(field);
    for (auto& i : items) *t->mutable_append_missing_elements()->add_values() = i;
  };
  add("ignored_by", {Str("p1"), Str("p2")});
  add("hidden", {Str("p1")});
  add("fresh", {Str("p3")});
  auto* ts = w.add_update_transforms();
  ts->set_field_path("read_at");
  ts->set_set_to_server_value(FieldTransform::REQUEST_TIME);
  auto* inc = w.add_update_transforms();
  inc->set_field_path("count");
  *inc->mutable_increment() = Int(2);
  fsv1::CommitResponse r;
  ASSERT_TRUE(Commit({w}, &r).ok());
  ASSERT_EQ(r.write_results(0).transform_results_size(), 5);
  fsv1::Document doc;
  ASSERT_TRUE(Get("orders/o1", &doc).ok());
  const auto& f = doc.fields();
  ASSERT_EQ(f.at("ignored_by").array_value().values_size(), 2);
  EXPECT_EQ(f.at("ignored_by").array_value().values(1).string_value(), "p2");
  EXPECT_EQ(f.at("hidden").array_value().values_size(), 1);  // a non-array becomes the union alone
  EXPECT_EQ(f.at("fresh").array_value().values(0).string_value(), "p3");
  // The request's time, to the millisecond.
  EXPECT_EQ(f.at("read_at").timestamp_value().seconds(), r.commit_time().seconds());
  EXPECT_EQ(f.at("read_at").timestamp_value().nanos(),
            r.commit_time().nanos() - r.commit_time().nanos() % 1000000);
  EXPECT_EQ(f.at("count").integer_value(), 2);
}

TEST_F(CommitTest, Limits) {
  // No limit on the number of writes: on the request's size, 10 MiB.
  std::vector<fsv1::Write> many;
  for (int i = 0; i < 1000; ++i) many.push_back(Set("bulk/d" + std::to_string(i), {{"i", Int(i)}}));
  EXPECT_TRUE(Commit(many).ok());
  std::vector<fsv1::Write> large;
  for (int i = 0; i < 11; ++i)
    large.push_back(Set("large/d" + std::to_string(i), {{"s", Str(std::string(1000000, 'x'))}}));
  EXPECT_EQ(Commit(large).error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  large.pop_back();
  EXPECT_TRUE(Commit(large).ok());

  std::string big(1024 * 1024, 'x');
  EXPECT_EQ(Commit({Set("big/1", {{"s", Str(big)}})}).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_TRUE(Commit({Set("big/1", {{"s", Str(std::string(1000 * 1000, 'x'))}})}).ok());
}

TEST_F(CommitTest, BadInput) {
  auto code = [&](fsv1::Write w) { return Commit({Set("ok/1", {{"x", Int(1)}}), w}).error_code(); };
  using C = grpc::StatusCode;
  fsv1::Write w = Set("a/1", {});
  w.mutable_update()->set_name(kRoot + "/onlycollection");
  EXPECT_EQ(code(w), C::INVALID_ARGUMENT);
  w.mutable_update()->set_name("projects/other/databases/(default)/documents/a/1");
  EXPECT_EQ(code(w), C::INVALID_ARGUMENT);
  w.mutable_update()->set_name(kRoot + "/a//b");
  EXPECT_EQ(code(w), C::INVALID_ARGUMENT);
  w.mutable_update()->set_name(kRoot + "/a/__reserved__");
  EXPECT_EQ(code(w), C::INVALID_ARGUMENT);
  EXPECT_EQ(code(Set("a/1", {{"x", Value()}})), C::INVALID_ARGUMENT);               // no type
  EXPECT_EQ(code(Set("a/1", {{"x", Arr({Arr({Int(1)})})}})), C::INVALID_ARGUMENT);  // array in array
  EXPECT_EQ(code(Set("a/1", {{"", Int(1)}})), C::INVALID_ARGUMENT);                 // empty field name
  EXPECT_EQ(code(Set("a/1", {{"x", Geo(91, 0)}})), C::INVALID_ARGUMENT);
  Value badref;
  badref.set_reference_value("projects/x/databases/(default)/documents/a");  // a collection
  EXPECT_EQ(code(Set("a/1", {{"x", badref}})), C::INVALID_ARGUMENT);
  EXPECT_EQ(code(fsv1::Write()), C::INVALID_ARGUMENT);
  fsv1::Write badmask = Update("ok/1", {{"x", Int(1)}}, {"x..y"});
  badmask.clear_current_document();
  EXPECT_EQ(code(badmask), C::INVALID_ARGUMENT);

  fsv1::CommitRequest req;
  req.set_database("projects/vantor-local/databases/elsewhere");
  fsv1::CommitResponse resp;
  EXPECT_EQ(stub_->Commit(Ctx().get(), req, &resp).error_code(), C::NOT_FOUND);
  EXPECT_EQ(Commit({}, nullptr, "no-such-transaction").error_code(), C::INVALID_ARGUMENT);

  // Nothing of the failed batches was written, and the server still serves.
  fsv1::Document doc;
  EXPECT_EQ(Get("ok/1", &doc).error_code(), C::NOT_FOUND);
  EXPECT_TRUE(Commit({Set("ok/1", {{"x", Int(1)}})}).ok());
  EXPECT_EQ(Get("no-even", &doc).error_code(), C::INVALID_ARGUMENT);
}

class TransactionTest : public CloudTest {
 protected:
  std::string Begin() {
    fsv1::BeginTransactionRequest req;
    req.set_database(kDb);
    fsv1::BeginTransactionResponse resp;
    EXPECT_TRUE(stub_->BeginTransaction(Ctx().get(), req, &resp).ok());
    return resp.transaction();
  }
  grpc::Status TxnGet(const std::string& txn, const std::string& path) {
    fsv1::BatchGetDocumentsRequest req;
    req.set_database(kDb);
    req.add_documents(Name(path));
    req.set_transaction(txn);
    auto ctx = Ctx();
    auto reader = stub_->BatchGetDocuments(ctx.get(), req);
    fsv1::BatchGetDocumentsResponse resp;
    while (reader->Read(&resp)) {
    }
    return reader->Finish();
  }
};

TEST_F(TransactionTest, CommitsWhenNothingChanged) {
  ASSERT_TRUE(Commit({Set("orders/o1", {{"status", Str("delivery_cancellation_requested")}})}).ok());
  std::string txn = Begin();
  ASSERT_TRUE(TxnGet(txn, "orders/o1").ok());
  ASSERT_TRUE(TxnGet(txn, "orders/missing").ok());
  EXPECT_TRUE(Commit({Update("orders/o1", {{"status", Str("canceled_by_patient")}})}, nullptr, txn).ok());
  // The transaction is spent.
  EXPECT_EQ(Commit({}, nullptr, txn).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

TEST_F(TransactionTest, ConflictAborts) {
  ASSERT_TRUE(Commit({Set("orders/o1", {{"status", Str("delivery_cancellation_requested")}})}).ok());
  std::string txn = Begin();
  ASSERT_TRUE(TxnGet(txn, "orders/o1").ok());
  ASSERT_TRUE(Commit({Update("orders/o1", {{"status", Str("delivered")}})}).ok());  // someone else
  EXPECT_EQ(
      Commit({Update("orders/o1", {{"status", Str("canceled_by_patient")}})}, nullptr, txn).error_code(),
      grpc::StatusCode::ABORTED);
  fsv1::Document doc;
  ASSERT_TRUE(Get("orders/o1", &doc).ok());
  EXPECT_EQ(doc.fields().at("status").string_value(), "delivered");

  // A document that was missing when read and created since also conflicts.
  std::string txn2 = Begin();
  ASSERT_TRUE(TxnGet(txn2, "orders/o2").ok());
  ASSERT_TRUE(Commit({Set("orders/o2", {{"x", Int(1)}})}).ok());
  EXPECT_EQ(Commit({Set("orders/o2", {{"x", Int(2)}})}, nullptr, txn2).error_code(),
            grpc::StatusCode::ABORTED);
}

TEST_F(TransactionTest, RollbackAndUnknownIds) {
  std::string txn = Begin();
  fsv1::RollbackRequest req;
  req.set_database(kDb);
  req.set_transaction(txn);
  google::protobuf::Empty empty;
  EXPECT_TRUE(stub_->Rollback(Ctx().get(), req, &empty).ok());
  EXPECT_TRUE(stub_->Rollback(Ctx().get(), req, &empty).ok());  // again: no error
  EXPECT_EQ(Commit({}, nullptr, txn).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  req.set_transaction("bogus");
  EXPECT_EQ(stub_->Rollback(Ctx().get(), req, &empty).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(TxnGet("bogus", "a/1").error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

// Every reader keeps its moment with a snapshot of the file, up to the limit of snapshots held
// at once; a transaction beyond it is aborted (and retried by its client) rather than shown a
// newer state, and the snapshots are free again once their transactions end.
TEST_F(TransactionTest, ReadsKeepTheirMomentUpToTheSnapshotLimit) {
  ASSERT_TRUE(Commit({Set("m/a", {{"n", Int(1)}})}).ok());
  auto read_n = [&](const std::string& txn, std::string* failure) -> int64_t {
    fsv1::GetDocumentRequest req;
    req.set_name(Name("m/a"));
    req.set_transaction(txn);
    fsv1::Document doc;
    grpc::Status s = stub_->GetDocument(Ctx().get(), req, &doc);
    if (!s.ok()) *failure = s.error_message();
    return s.ok() ? doc.fields().at("n").integer_value() : -s.error_code();
  };
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> open;
    std::string failure;
    for (size_t i = 0; i <= vantor::cloud::kMaxTransactionSnapshots; ++i) {
      open.push_back(Begin());
      ASSERT_EQ(read_n(open.back(), &failure), round + 1) << failure;
    }
    ASSERT_TRUE(Commit({Set("m/a", {{"n", Int(round + 2)}})}).ok());  // from outside, after every first read
    size_t kept = 0, aborted = 0;
    for (const auto& txn : open) {
      const int64_t n = read_n(txn, &failure);
      kept += n == round + 1;
      aborted += n == -grpc::StatusCode::ABORTED;
    }
    EXPECT_EQ(kept, vantor::cloud::kMaxTransactionSnapshots) << "round " << round;
    EXPECT_EQ(aborted, 1u) << "round " << round << ": " << failure;
    for (const auto& txn : open) {
      fsv1::RollbackRequest rb;
      rb.set_database(kDb);
      rb.set_transaction(txn);
      google::protobuf::Empty empty;
      ASSERT_TRUE(stub_->Rollback(Ctx().get(), rb, &empty).ok());
    }
  }
}

TEST_F(CommitTest, WriteStream) {
  auto ctx = Ctx();
  auto stream = stub_->Write(ctx.get());
  fsv1::WriteRequest hello;
  hello.set_database(kDb);
  ASSERT_TRUE(stream->Write(hello));
  fsv1::WriteResponse resp;
  ASSERT_TRUE(stream->Read(&resp));
  EXPECT_FALSE(resp.stream_id().empty());
  EXPECT_FALSE(resp.stream_token().empty());

  fsv1::WriteRequest req;
  req.set_stream_token(resp.stream_token());
  *req.add_writes() = Set("w/1", {{"x", Int(1)}});
  *req.add_writes() = Set("w/2", {{"x", Int(2)}});
  ASSERT_TRUE(stream->Write(req));
  ASSERT_TRUE(stream->Read(&resp));
  EXPECT_EQ(resp.write_results_size(), 2);
  EXPECT_GT(resp.commit_time().seconds(), 0);

  // A failing write ends the stream with its status.
  fsv1::WriteRequest bad;
  *bad.add_writes() = Update("w/missing", {{"x", Int(1)}});
  ASSERT_TRUE(stream->Write(bad));
  EXPECT_FALSE(stream->Read(&resp));
  EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::NOT_FOUND);

  fsv1::Document doc;
  EXPECT_TRUE(Get("w/2", &doc).ok());
}

// The access seam: every call hands its authorization metadata to the hook, whose refusal
// reaches the client as it is; in-process calls never pass through it.
class RecordingHook : public vantor::cloud::AccessHook {
 public:
  grpc::Status Check(const vantor::cloud::CallInfo& call) override {
    std::lock_guard lock(mu);
    seen.push_back(std::string(call.method) + " " + call.authorization + (call.request ? " +writes" : ""));
    if (call.authorization != "Bearer owner")
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not allowed");
    return grpc::Status::OK;
  }
  std::mutex mu;
  std::vector<std::string> seen;
};

TEST(AccessTest, EveryCallPassesTheHook) {
  auto dir = TempDir("access");
  auto hook = std::make_shared<RecordingHook>();
  vantor::cloud::Server server;
  vantor::cloud::ServerOptions options;
  options.data_dir = dir.string();
  options.access = hook;
  int port = server.Start(options);
  auto stub = fsv1::Firestore::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  fsv1::CommitRequest req;
  req.set_database(kDb);
  *req.add_writes() = Set("a/1", {{"x", Int(1)}});
  fsv1::CommitResponse resp;
  {
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", "Bearer someone");
    EXPECT_EQ(stub->Commit(&ctx, req, &resp).error_code(), grpc::StatusCode::PERMISSION_DENIED);
  }
  {
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", "Bearer owner");
    EXPECT_TRUE(stub->Commit(&ctx, req, &resp).ok());
  }
  // The server's own access goes straight to the database.
  fsv1::GetDocumentRequest get;
  get.set_name(Name("a/1"));
  fsv1::Document doc;
  EXPECT_TRUE(server.GetDocument(get, &doc).ok());
  {
    std::lock_guard lock(hook->mu);
    // The caller first; then the writes, under the database's lock together with the commit.
    EXPECT_EQ(hook->seen, (std::vector<std::string>{"Commit Bearer someone", "Commit Bearer owner",
                                                    "Commit Bearer owner +writes"}));
  }
  server.Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cloudtest

namespace cloudtest {
namespace {

TEST_F(TransactionTest, OneCallerHoldsABoundedNumberOfOpenTransactions) {
  fsv1::BeginTransactionRequest req;
  req.set_database(kDb);
  fsv1::BeginTransactionResponse resp;
  std::vector<std::string> open;
  for (size_t i = 0; i < vantor::cloud::kMaxOpenTransactionsPerCaller; ++i) open.push_back(Begin());
  EXPECT_EQ(stub_->BeginTransaction(Ctx().get(), req, &resp).error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // A read that would start one is refused the same way.
  fsv1::RunQueryRequest q;
  q.set_parent(kRoot);
  q.mutable_structured_query()->add_from()->set_collection_id("orders");
  q.mutable_new_transaction()->mutable_read_write();
  auto ctx = Ctx();
  auto reader = stub_->RunQuery(ctx.get(), q);
  fsv1::RunQueryResponse r;
  while (reader->Read(&r)) {
  }
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // The server's own code is not counted; a finished transaction frees its place.
  EXPECT_TRUE(server_.BeginTransaction(req, &resp).ok());
  fsv1::RollbackRequest rb;
  rb.set_database(kDb);
  rb.set_transaction(open.back());
  google::protobuf::Empty empty;
  ASSERT_TRUE(stub_->Rollback(Ctx().get(), rb, &empty).ok());
  EXPECT_TRUE(stub_->BeginTransaction(Ctx().get(), req, &resp).ok());
}

}  // namespace
}  // namespace cloudtest

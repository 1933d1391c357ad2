#include "twin.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>

namespace difftest {
namespace {

std::shared_ptr<grpc::Channel> Connect(const std::string& address) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(64 * 1024 * 1024);
  args.SetMaxSendMessageSize(64 * 1024 * 1024);
  return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
}

// VANTOR_DIFF_VERBOSE=1 prints every answer, not only those that differ.
bool Verbose() {
  static const bool verbose = [] {
    const char* v = std::getenv("VANTOR_DIFF_VERBOSE");
    return v && *v && std::string(v) != "0";
  }();
  return verbose;
}

}  // namespace

std::unique_ptr<grpc::ClientContext> Side::Ctx(int seconds) const {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->AddMetadata("authorization", "Bearer owner");
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
  return ctx;
}

// ---- the fixture ----

void TwinTest::SetUp() {
  auto emulator = vantortest::FindGoogleEmulator();
  if (emulator.address.empty()) GTEST_SKIP() << emulator.absent;
  project_ = vantortest::FreshProjectId("diff");
  db_ = "projects/" + project_ + "/databases/(default)";
  root_ = db_ + "/documents";

  dir_ = cloudtest::TempDir("diff");
  int port = server_.Start("127.0.0.1", 0, dir_.string());
  ours_.label = "vantor-cloud";
  ours_.channel = Connect("127.0.0.1:" + std::to_string(port));
  ours_.stub = fsv1::Firestore::NewStub(ours_.channel);
  google_.label = "Google's emulator";
  google_.channel = Connect(emulator.address);
  google_.stub = fsv1::Firestore::NewStub(google_.channel);
}

void TwinTest::TearDown() {
  ours_.stub.reset();
  google_.stub.reset();
  server_.Stop();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string TwinTest::Shorten(std::string answer) const {
  for (size_t at = answer.find(root_); at != std::string::npos; at = answer.find(root_, at + 1))
    answer.replace(at, root_.size(), "~");
  return answer;
}

std::string TwinTest::Same(const std::string& what, const Op& op) {
  std::string mine = Shorten(op(ours_));
  std::string theirs = Shorten(op(google_));
  EXPECT_EQ(WithoutMessages(mine), WithoutMessages(theirs))
      << what << "\n  vantor-cloud:      " << mine << "\n  Google's emulator: " << theirs;
  if (Verbose()) std::cout << "[ same ] " << what << "\n  " << mine << "\n";
  return mine;
}

std::string TwinTest::Documented(const std::string& what, const Op& op, const std::string& expected) {
  std::string mine = Shorten(op(ours_));
  std::string theirs = Shorten(op(google_));
  EXPECT_EQ(WithoutMessages(mine), expected)
      << what << " (a documented difference: vantor-cloud answers as the service does)";
  std::cout << "[ documented ] " << what << "\n  vantor-cloud:      " << mine
            << "\n  Google's emulator: " << theirs << "\n";
  return mine;
}

void TwinTest::Seed(const std::vector<fsv1::Write>& writes) {
  for (Side* s : {&ours_, &google_}) {
    std::string answer = Commit(*s, writes);
    ASSERT_EQ(answer.rfind("OK", 0), 0u) << s->label << " refused the starting data: " << answer;
  }
}

Value TwinTest::Ref(const std::string& path) const {
  Value v;
  v.set_reference_value(Name(path));
  return v;
}

fsv1::Write TwinTest::Set(const std::string& path, const Fields& fields) const {
  return cloudtest::SetAt(root_, path, fields);
}

fsv1::Write TwinTest::Update(const std::string& path, const Fields& fields,
                             std::vector<std::string> mask) const {
  return cloudtest::UpdateAt(root_, path, fields, std::move(mask));
}

fsv1::Write TwinTest::Delete(const std::string& path) const { return cloudtest::DeleteAt(root_, path); }

fsv1::Write& TwinTest::With(fsv1::Write& w, const std::string& field, FT transform) {
  transform.set_field_path(field);
  *w.add_update_transforms() = std::move(transform);
  return w;
}

FT TwinTest::Increment(const Value& v) {
  FT t;
  *t.mutable_increment() = v;
  return t;
}
FT TwinTest::Maximum(const Value& v) {
  FT t;
  *t.mutable_maximum() = v;
  return t;
}
FT TwinTest::Minimum(const Value& v) {
  FT t;
  *t.mutable_minimum() = v;
  return t;
}
FT TwinTest::Union(std::vector<Value> v) {
  FT t;
  for (auto& e : v) *t.mutable_append_missing_elements()->add_values() = std::move(e);
  return t;
}
FT TwinTest::Remove(std::vector<Value> v) {
  FT t;
  for (auto& e : v) *t.mutable_remove_all_from_array()->add_values() = std::move(e);
  return t;
}
FT TwinTest::ServerTime() {
  FT t;
  t.set_set_to_server_value(FT::REQUEST_TIME);
  return t;
}

std::string TwinTest::Commit(Side& s, const std::vector<fsv1::Write>& writes, const std::string& transaction,
                             fsv1::CommitResponse* out) {
  fsv1::CommitRequest req;
  req.set_database(db_);
  req.set_transaction(transaction);
  for (const auto& w : writes) *req.add_writes() = w;
  fsv1::CommitResponse resp;
  grpc::Status status = s.stub->Commit(s.Ctx().get(), req, &resp);
  if (out) *out = resp;
  if (!status.ok()) {
    s.commits.AddRefused();
    return RenderStatus(status);
  }
  s.commits.Add(resp.commit_time());
  // A time stamp in the results that is precise to the millisecond, at most a second before
  // the commit, is the request's time from a server-time transform.
  const int64_t commit_ns = resp.commit_time().seconds() * 1000000000LL + resp.commit_time().nanos();
  for (const auto& r : resp.write_results())
    for (const auto& t : r.transform_results()) {
      if (!t.has_timestamp_value()) continue;
      const int64_t ns = t.timestamp_value().seconds() * 1000000000LL + t.timestamp_value().nanos();
      if (ns % 1000000 == 0 && ns <= commit_ns && commit_ns - ns < 1000000000LL)
        s.commits.AddStamp(t.timestamp_value(), s.commits.size());
    }
  std::string answer = "OK commit " + RenderTime(resp.commit_time(), &s.commits);
  for (const auto& r : resp.write_results()) {
    answer += "; result";
    if (r.has_update_time()) answer += " updated " + RenderTime(r.update_time(), &s.commits);
    if (r.transform_results_size()) {
      answer += " transforms";
      for (const auto& t : r.transform_results()) answer += " " + RenderValue(t, &s.commits);
    }
  }
  return answer;
}

std::string TwinTest::Get(Side& s, const std::string& name,
                          const std::optional<std::vector<std::string>>& mask) {
  fsv1::GetDocumentRequest req;
  req.set_name(name);
  if (mask) {
    req.mutable_mask();
    for (const auto& m : *mask) req.mutable_mask()->add_field_paths(m);
  }
  fsv1::Document doc;
  grpc::Status status = s.stub->GetDocument(s.Ctx().get(), req, &doc);
  if (!status.ok()) return RenderStatus(status);
  return "OK " + RenderDocument(doc, &s.commits);
}

std::string TwinTest::BatchGet(Side& s, const fsv1::BatchGetDocumentsRequest& req, std::string* transaction) {
  auto ctx = s.Ctx();
  auto reader = s.stub->BatchGetDocuments(ctx.get(), req);
  fsv1::BatchGetDocumentsResponse r;
  std::vector<std::string> lines;
  bool got_transaction = false;
  while (reader->Read(&r)) {
    if (!r.transaction().empty()) {
      got_transaction = true;
      if (transaction) *transaction = r.transaction();
    }
    if (r.has_found()) lines.push_back("found " + RenderDocument(r.found(), &s.commits));
    if (!r.missing().empty()) lines.push_back("missing " + r.missing());
  }
  grpc::Status status = reader->Finish();
  if (!status.ok()) return RenderStatus(status);
  // The service does not promise the order of the answers.
  std::sort(lines.begin(), lines.end());
  std::string answer = got_transaction ? "OK transaction" : "OK";
  for (const auto& l : lines) answer += "\n    " + l;
  return answer;
}

std::string TwinTest::RunQuery(Side& s, const fsv1::StructuredQuery& q, const std::string& parent,
                               const std::string& transaction) {
  fsv1::RunQueryRequest req;
  req.set_parent(parent.empty() ? root_ : parent);
  *req.mutable_structured_query() = q;
  if (!transaction.empty()) req.set_transaction(transaction);
  auto ctx = s.Ctx();
  auto reader = s.stub->RunQuery(ctx.get(), req);
  fsv1::RunQueryResponse r;
  std::string docs;
  // Results by name alone, unless the query chooses fields: their values are compared where
  // they are written and read back.
  const bool whole = q.has_select();
  while (reader->Read(&r)) {
    if (r.has_document())
      docs += whole ? "\n    " + RenderDocument(r.document(), &s.commits) : " " + r.document().name();
    // Not compared: how many results an offset skipped (see cloud/README.md).
    if (!r.transaction().empty()) docs += " transaction";
  }
  grpc::Status status = reader->Finish();
  if (!status.ok()) return RenderStatus(status);
  return "OK" + docs;
}

std::string TwinTest::Begin(Side& s, std::string* transaction, bool read_only) {
  fsv1::BeginTransactionRequest req;
  req.set_database(db_);
  if (read_only) req.mutable_options()->mutable_read_only();
  fsv1::BeginTransactionResponse resp;
  grpc::Status status = s.stub->BeginTransaction(s.Ctx().get(), req, &resp);
  if (!status.ok()) return RenderStatus(status);
  *transaction = resp.transaction();
  return resp.transaction().empty() ? "OK without a transaction" : "OK";
}

std::string TwinTest::BeginWithQuery(Side& s, const std::string& collection, std::string* transaction,
                                     bool read_only) {
  fsv1::RunQueryRequest req;
  req.set_parent(root_);
  req.mutable_structured_query()->add_from()->set_collection_id(collection);
  if (read_only)
    req.mutable_new_transaction()->mutable_read_only();
  else
    req.mutable_new_transaction()->mutable_read_write();
  auto ctx = s.Ctx();
  auto reader = s.stub->RunQuery(ctx.get(), req);
  fsv1::RunQueryResponse r;
  transaction->clear();
  while (reader->Read(&r))
    if (!r.transaction().empty()) *transaction = r.transaction();
  return RenderStatus(reader->Finish());
}

std::string TwinTest::Rollback(Side& s, const std::string& transaction) {
  fsv1::RollbackRequest req;
  req.set_database(db_);
  req.set_transaction(transaction);
  google::protobuf::Empty empty;
  return RenderStatus(s.stub->Rollback(s.Ctx().get(), req, &empty));
}

}  // namespace difftest

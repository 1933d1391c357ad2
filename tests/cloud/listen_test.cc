// The Listen stream: initial result and the consistent point, then every change that touches
// a target (added, modified, removed from the result, deleted) followed by a new consistent
// point; target removal; bad targets; limits.
#include <set>
#include <thread>

#include "support.h"

namespace cloudtest {
namespace {

using FF = fsv1::StructuredQuery::FieldFilter;
using TC = fsv1::TargetChange;

class ListenTest : public CloudTest {
 protected:
  void Open() {
    ctx_ = Ctx();
    ctx_->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    stream_ = stub_->Listen(ctx_.get());
  }
  void AddQuery(int32_t id, const fsv1::StructuredQuery& q) {
    fsv1::ListenRequest req;
    req.set_database(kDb);
    req.mutable_add_target()->set_target_id(id);
    req.mutable_add_target()->mutable_query()->set_parent(kRoot);
    *req.mutable_add_target()->mutable_query()->mutable_structured_query() = q;
    ASSERT_TRUE(stream_->Write(req));
  }
  void AddDocs(int32_t id, const std::vector<std::string>& paths) {
    fsv1::ListenRequest req;
    req.set_database(kDb);
    req.mutable_add_target()->set_target_id(id);
    for (const auto& p : paths) req.mutable_add_target()->mutable_documents()->add_documents(Name(p));
    ASSERT_TRUE(stream_->Write(req));
  }
  fsv1::ListenResponse Next() {
    fsv1::ListenResponse r;
    EXPECT_TRUE(stream_->Read(&r)) << "the stream ended";
    return r;
  }
  void ExpectMark(TC::TargetChangeType type, std::vector<int32_t> ids) {
    auto r = Next();
    ASSERT_TRUE(r.has_target_change()) << r.DebugString();
    EXPECT_EQ(r.target_change().target_change_type(), type) << r.DebugString();
    EXPECT_EQ(std::vector<int32_t>(r.target_change().target_ids().begin(), r.target_change().target_ids().end()), ids);
  }
  // The global consistent point: NO_CHANGE, no target ids, a read time.
  int64_t ExpectConsistent() {
    auto r = Next();
    EXPECT_TRUE(r.has_target_change()) << r.DebugString();
    EXPECT_EQ(r.target_change().target_change_type(), TC::NO_CHANGE) << r.DebugString();
    EXPECT_EQ(r.target_change().target_ids_size(), 0);
    EXPECT_GT(r.target_change().read_time().seconds(), 0);
    return r.target_change().read_time().seconds() * 1000000000LL + r.target_change().read_time().nanos();
  }
  void ExpectChange(const std::string& path, std::vector<int32_t> ids, std::vector<int32_t> removed = {}) {
    auto r = Next();
    ASSERT_TRUE(r.has_document_change()) << r.DebugString();
    const auto& dc = r.document_change();
    EXPECT_EQ(dc.document().name(), Name(path));
    EXPECT_EQ(std::vector<int32_t>(dc.target_ids().begin(), dc.target_ids().end()), ids);
    EXPECT_EQ(std::vector<int32_t>(dc.removed_target_ids().begin(), dc.removed_target_ids().end()), removed);
  }
  void ExpectDelete(const std::string& path, std::vector<int32_t> removed) {
    auto r = Next();
    ASSERT_TRUE(r.has_document_delete()) << r.DebugString();
    EXPECT_EQ(r.document_delete().document(), Name(path));
    EXPECT_EQ(std::vector<int32_t>(r.document_delete().removed_target_ids().begin(),
                                   r.document_delete().removed_target_ids().end()),
              removed);
  }
  static int64_t Nanos(const google::protobuf::Timestamp& t) { return t.seconds() * 1000000000LL + t.nanos(); }

  fsv1::StructuredQuery Feed(int limit = -1) {
    return MakeQuery("orders",
                     {{"status", FF::EQUAL, Str("pending")}, {"opaque", FF::EQUAL, Bool(true)},
                      {"gov", FF::IN, Arr({Str("واسط"), Str("الكل")})}},
                     {{"created_at", true}}, limit);
  }
  static Fields Order(const char* status, const char* gov, int created) {
    return {{"status", Str(status)}, {"gov", Str(gov)}, {"opaque", Bool(true)}, {"created_at", Int(created)}};
  }

  std::unique_ptr<grpc::ClientContext> ctx_;
  std::unique_ptr<grpc::ClientReaderWriter<fsv1::ListenRequest, fsv1::ListenResponse>> stream_;
};

TEST_F(ListenTest, InitialResultChangesRemovalAndDelete) {
  ASSERT_TRUE(Commit({Set("orders/o1", Order("pending", "واسط", 1)), Set("orders/o2", Order("pending", "بغداد", 2))}).ok());
  Open();
  AddQuery(2, Feed());
  ExpectMark(TC::ADD, {2});
  ExpectChange("orders/o1", {2});
  ExpectMark(TC::CURRENT, {2});
  ExpectConsistent();

  AddDocs(4, {"app_stats/public"});  // missing: ADD then CURRENT, no document
  ExpectMark(TC::ADD, {4});
  ExpectMark(TC::CURRENT, {4});
  ExpectConsistent();

  fsv1::CommitResponse c;
  ASSERT_TRUE(Commit({Set("orders/o3", Order("pending", "الكل", 3))}, &c).ok());
  ExpectChange("orders/o3", {2});
  EXPECT_EQ(ExpectConsistent(), Nanos(c.commit_time()));

  ASSERT_TRUE(Commit({Update("orders/o3", {{"patient_display_name", Str("x")}})}).ok());  // modified, still in
  ExpectChange("orders/o3", {2});
  ExpectConsistent();

  ASSERT_TRUE(Commit({Update("orders/o1", {{"status", Str("dispensed")}})}).ok());  // leaves the result
  ExpectChange("orders/o1", {}, {2});
  ExpectConsistent();

  ASSERT_TRUE(Commit({Delete("orders/o3")}).ok());
  ExpectDelete("orders/o3", {2});
  ExpectConsistent();

  // Commits that touch no target send nothing: the next message is the statistics document.
  ASSERT_TRUE(Commit({Update("orders/o2", {{"created_at", Int(20)}})}).ok());
  ASSERT_TRUE(Commit({Set("other/x", {{"status", Str("pending")}})}).ok());
  ASSERT_TRUE(Commit({Set("app_stats/public", {{"n", Int(1)}})}).ok());
  ExpectChange("app_stats/public", {4});
  ExpectConsistent();

  // One commit that touches both targets: its changes, then one consistent point.
  fsv1::CommitResponse both;
  ASSERT_TRUE(Commit({Set("orders/o5", Order("pending", "واسط", 5)), Delete("app_stats/public")}, &both).ok());
  ExpectChange("orders/o5", {2});
  ExpectDelete("app_stats/public", {4});
  EXPECT_EQ(ExpectConsistent(), Nanos(both.commit_time()));

  fsv1::ListenRequest remove;
  remove.set_database(kDb);
  remove.set_remove_target(2);
  ASSERT_TRUE(stream_->Write(remove));
  ExpectMark(TC::REMOVE, {2});
  ASSERT_TRUE(Commit({Set("orders/o6", Order("pending", "واسط", 6))}).ok());
  ASSERT_TRUE(Commit({Set("app_stats/public", {{"n", Int(2)}})}).ok());
  ExpectChange("app_stats/public", {4});
  ExpectConsistent();
  EXPECT_EQ(server_.ListenTargetCount(), 1u);

  stream_->WritesDone();
  fsv1::ListenResponse r;
  EXPECT_FALSE(stream_->Read(&r));
  EXPECT_TRUE(stream_->Finish().ok());
  EXPECT_EQ(server_.ListenTargetCount(), 0u);
}

TEST_F(ListenTest, LimitTargetFollowsTheTopOfTheResult) {
  ASSERT_TRUE(Commit({Set("orders/o1", Order("pending", "واسط", 1)), Set("orders/o2", Order("pending", "واسط", 2))}).ok());
  Open();
  AddQuery(2, Feed(1));
  ExpectMark(TC::ADD, {2});
  ExpectChange("orders/o2", {2});
  ExpectMark(TC::CURRENT, {2});
  ExpectConsistent();
  ASSERT_TRUE(Commit({Delete("orders/o2")}).ok());  // o1 moves up
  std::set<std::string> kinds;
  for (int i = 0; i < 2; ++i) {
    auto r = Next();
    if (r.has_document_change()) kinds.insert("change " + r.document_change().document().name());
    if (r.has_document_delete()) kinds.insert("delete " + r.document_delete().document());
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"change " + Name("orders/o1"), "delete " + Name("orders/o2")}));
  ExpectConsistent();
  stream_->WritesDone();
}

TEST_F(ListenTest, BadTargetIsRemovedWithItsCause) {
  Open();
  AddQuery(2, MakeQuery("orders", {{"status", FF::IN, Str("not a list")}}));
  auto r = Next();
  ASSERT_TRUE(r.has_target_change());
  EXPECT_EQ(r.target_change().target_change_type(), TC::REMOVE);
  EXPECT_EQ(r.target_change().cause().code(), grpc::StatusCode::INVALID_ARGUMENT);
  // The stream goes on.
  AddDocs(4, {"a/b"});
  ExpectMark(TC::ADD, {4});
  ExpectMark(TC::CURRENT, {4});
  ExpectConsistent();
  // A second target under a number in use ends the stream: the client could not tell the
  // two apart.
  AddDocs(4, {"a/c"});
  EXPECT_FALSE(stream_->Read(&r));
  EXPECT_EQ(stream_->Finish().error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

TEST_F(ListenTest, ManyStreamsOnlyTouchedOnesHearOfACommit) {
  // Two streams on different governorates; a commit for one reaches only that one.
  Open();
  AddQuery(2, Feed());
  ExpectMark(TC::ADD, {2});
  ExpectMark(TC::CURRENT, {2});
  ExpectConsistent();
  auto ctx2 = Ctx();
  auto other = stub_->Listen(ctx2.get());
  fsv1::ListenRequest req;
  req.set_database(kDb);
  req.mutable_add_target()->set_target_id(2);
  req.mutable_add_target()->mutable_query()->set_parent(kRoot);
  *req.mutable_add_target()->mutable_query()->mutable_structured_query() =
      MakeQuery("orders", {{"status", FF::EQUAL, Str("pending")}, {"gov", FF::IN, Arr({Str("بغداد")})}});
  ASSERT_TRUE(other->Write(req));
  fsv1::ListenResponse r;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(other->Read(&r));
  ASSERT_TRUE(Commit({Set("orders/b1", Order("pending", "بغداد", 1))}).ok());
  ASSERT_TRUE(Commit({Set("orders/w1", Order("pending", "واسط", 1))}).ok());
  ExpectChange("orders/w1", {2});  // the first stream never heard of b1
  ExpectConsistent();
  ASSERT_TRUE(other->Read(&r));
  EXPECT_EQ(r.document_change().document().name(), Name("orders/b1"));
  other->WritesDone();
  stream_->WritesDone();
}

TEST_F(ListenTest, ResumedTargetGetsItsResultAndACount) {
  ASSERT_TRUE(Commit({Set("orders/o1", Order("pending", "واسط", 1)), Set("orders/o2", Order("pending", "الكل", 2))}).ok());
  Open();
  fsv1::ListenRequest req;
  req.set_database(kDb);
  auto* t = req.mutable_add_target();
  t->set_target_id(6);
  t->set_resume_token("resume-from-earlier");
  t->mutable_query()->set_parent(kRoot);
  *t->mutable_query()->mutable_structured_query() = Feed();
  ASSERT_TRUE(stream_->Write(req));
  ExpectMark(TC::ADD, {6});
  ExpectChange("orders/o2", {6});
  ExpectChange("orders/o1", {6});
  auto r = Next();
  ASSERT_TRUE(r.has_filter()) << r.DebugString();
  EXPECT_EQ(r.filter().target_id(), 6);
  EXPECT_EQ(r.filter().count(), 2);
  r = Next();
  EXPECT_EQ(r.target_change().target_change_type(), TC::CURRENT);
  EXPECT_FALSE(r.target_change().resume_token().empty());
  ExpectConsistent();
  stream_->WritesDone();
}

TEST_F(ListenTest, ConcurrentCommitsArriveOnceEachInCommitOrder) {
  Open();
  AddQuery(2, MakeQuery("c", {}));
  ExpectMark(TC::ADD, {2});
  ExpectMark(TC::CURRENT, {2});
  ExpectConsistent();
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(Commit({Set("c/d" + std::to_string(t) + "_" + std::to_string(i), {{"i", Int(i)}})}).ok());
    });
  std::set<std::string> seen;
  int64_t last = 0;
  while (seen.size() < kThreads * kEach) {
    auto r = Next();
    if (r.has_document_change()) {
      EXPECT_TRUE(seen.insert(r.document_change().document().name()).second);
    } else {
      ASSERT_TRUE(r.has_target_change());
      int64_t t = Nanos(r.target_change().read_time());
      EXPECT_GT(t, last);  // consistent points only move forward
      last = t;
    }
  }
  ExpectConsistent();
  for (auto& w : writers) w.join();
  stream_->WritesDone();
}

}  // namespace
}  // namespace cloudtest

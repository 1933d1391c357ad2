// Whether a live listener's snapshot is current, as the client tells the listeners that ask for
// metadata changes: against a local cloud that stops (the stream drops) and against one that
// stalls (a relay that keeps the connection and never answers, as a server stopped with SIGSTOP
// or a dead network path would), and against Google's own emulator, whose default ping policy
// must not end a stream that the client keeps watching.
#include <QFuture>
#include <filesystem>
#include <thread>

#include "cut_proxy.h"
#include "google_emulator.h"
#include "support.h"
#include "vantor/cloud/local_cloud.h"

namespace fstest {
namespace {

// Short enough for a test: a silent stream is asked after 300 ms and must answer within 700 ms.
ClientOptions QuickOptions(const std::string& endpoint) {
  ClientOptions options;
  options.endpoint = endpoint;
  options.projectId = kProject;
  options.poster = UiPoster();
  options.callTimeout = std::chrono::milliseconds(5000);
  options.reconnectInitial = std::chrono::milliseconds(100);
  options.reconnectMax = std::chrono::milliseconds(400);
  options.keepaliveTime = std::chrono::milliseconds(1000);
  options.keepaliveTimeout = std::chrono::milliseconds(1000);
  options.probeAfter = std::chrono::milliseconds(300);
  options.answerTimeout = std::chrono::milliseconds(700);
  return options;
}

std::map<std::string, fsv1::Value> Order(int64_t created) {
  fsv1::Value at;
  at.mutable_timestamp_value()->set_seconds(created);
  return {{"status", StrValue("pending")}, {"created_at", at}};
}

// What one listener heard, in order.
struct Heard {
  std::vector<QuerySnapshot> queries;
  std::vector<DocumentSnapshot> documents;
  std::vector<FirestoreException> errors;

  QueryListener onQuery() {
    return [this](const QuerySnapshot& s) { queries.push_back(s); };
  }
  DocumentListener onDocument() {
    return [this](const DocumentSnapshot& s) { documents.push_back(s); };
  }
  ErrorListener onError() {
    return [this](const FirestoreException& e) { errors.push_back(e); };
  }
  bool lastFromCache() const { return !queries.empty() && queries.back().metadata.fromCache; }
  bool lastDocumentFromCache() const { return !documents.empty() && documents.back().metadata().fromCache; }
  int fromCacheFlips() const {
    int flips = 0;
    for (size_t i = 1; i < queries.size(); ++i)
      flips += queries[i].metadata.fromCache != queries[i - 1].metadata.fromCache;
    return flips;
  }
};

const ListenOptions kWithMetadata{/*includeMetadataChanges=*/true};

class LiveStateTest : public ClientTest {
 protected:
  Query Pending() const {
    return db_->collection(QStringLiteral("orders"))
        .whereEqualTo("status", "pending")
        .orderBy("created_at", Direction::Descending);
  }
  void UseClientOf(const std::string& endpoint) { db_ = createGrpcFirestore(QuickOptions(endpoint)); }
  std::string Local() const { return "127.0.0.1:" + std::to_string(port_); }
};

// ---- the stream drops: the server stops, and comes back on the same data ----

TEST_F(LiveStateTest, AStoppedServerMakesTheListenersNotCurrentUntilItIsBack) {
  UseClientOf(Local());
  ServerSet("orders/o1", Order(100));
  ServerSet("orders/o2", Order(200));
  Heard withMetadata, plain, document;
  ListenerRegistration a =
      db_->listen(Pending(), withMetadata.onQuery(), withMetadata.onError(), kWithMetadata);
  ListenerRegistration b = db_->listen(Pending(), plain.onQuery(), plain.onError());
  ListenerRegistration c =
      db_->listen(db_->doc("orders/o1"), document.onDocument(), document.onError(), kWithMetadata);
  ASSERT_TRUE(SpinUntil([&] {
    return withMetadata.queries.size() == 1 && plain.queries.size() == 1 && document.documents.size() == 1;
  }));
  EXPECT_FALSE(withMetadata.lastFromCache());
  EXPECT_FALSE(document.lastDocumentFromCache());

  const int port = port_;
  server_->Stop();
  ASSERT_TRUE(SpinUntil([&] { return withMetadata.lastFromCache() && document.lastDocumentFromCache(); }));
  // What was known stays, and nothing is said to have changed.
  EXPECT_EQ(Ids(withMetadata.queries.back()), (QStringList{"o2", "o1"}));
  EXPECT_TRUE(withMetadata.queries.back().changes.isEmpty());
  EXPECT_TRUE(document.documents.back().exists());
  EXPECT_EQ(plain.queries.size(), 1u);  // a listener that did not ask hears nothing of it

  // While the server is away, reconnecting changes nothing that the listeners hear.
  SpinFor(1500);
  EXPECT_TRUE(withMetadata.lastFromCache());
  EXPECT_EQ(withMetadata.queries.size(), 2u);

  // Changed while away, then served again on the same port and data.
  {
    vantor::cloud::Server other;
    other.Start("127.0.0.1", 0, dir_.string());
    fsv1::CommitRequest req;
    req.set_database(kDb);
    auto* w = req.add_writes()->mutable_update();
    w->set_name(Name("orders/o3"));
    for (auto& [k, v] : Order(300)) (*w->mutable_fields())[k] = v;
    fsv1::CommitResponse resp;
    ASSERT_TRUE(other.Commit(req, &resp).ok());
    other.Stop();
  }
  StartServer(port);
  ASSERT_TRUE(SpinUntil([&] { return !withMetadata.lastFromCache() && !document.lastDocumentFromCache(); }));
  // The snapshot that makes the query current again carries what changed meanwhile.
  EXPECT_EQ(Ids(withMetadata.queries.back()), (QStringList{"o3", "o2", "o1"}));
  ASSERT_EQ(withMetadata.queries.back().changes.size(), 1);
  EXPECT_EQ(withMetadata.queries.back().changes[0].document.id(), "o3");
  ASSERT_TRUE(SpinUntil([&] { return plain.queries.size() == 2; }));
  EXPECT_FALSE(plain.queries.back().metadata.fromCache);
  // The unchanged document hears only that it is current again.
  EXPECT_TRUE(document.documents.back().exists());
  EXPECT_EQ(document.documents.size(), 3u);

  SpinFor(500);
  EXPECT_EQ(withMetadata.fromCacheFlips(), 2);
  EXPECT_TRUE(withMetadata.errors.empty() && plain.errors.empty() && document.errors.empty());
}

TEST_F(LiveStateTest, AListenerAddedWhileTheServerIsAwayHearsItBeforeItsResult) {
  UseClientOf(Local());
  ServerSet("orders/o1", Order(100));
  Heard first;
  ListenerRegistration a = db_->listen(Pending(), first.onQuery(), first.onError(), kWithMetadata);
  ASSERT_TRUE(SpinUntil([&] { return first.queries.size() == 1; }));
  const int port = port_;
  server_->Stop();
  ASSERT_TRUE(SpinUntil([&] { return first.lastFromCache(); }));

  Heard late, lateDocument;
  ListenerRegistration b = db_->listen(Pending(), late.onQuery(), late.onError(), kWithMetadata);
  ListenerRegistration c =
      db_->listen(db_->doc("orders/o1"), lateDocument.onDocument(), lateDocument.onError(), kWithMetadata);
  ASSERT_TRUE(SpinUntil([&] { return late.queries.size() == 1 && lateDocument.documents.size() == 1; }));
  // Nothing is known yet: no documents, and not current.
  EXPECT_TRUE(late.lastFromCache());
  EXPECT_TRUE(late.queries[0].documents.isEmpty());
  EXPECT_TRUE(lateDocument.lastDocumentFromCache());
  EXPECT_FALSE(lateDocument.documents[0].exists());

  StartServer(port);
  ASSERT_TRUE(SpinUntil([&] { return !late.lastFromCache() && !lateDocument.lastDocumentFromCache(); }));
  EXPECT_EQ(Ids(late.queries.back()), (QStringList{"o1"}));
  ASSERT_EQ(late.queries.back().changes.size(), 1);
  EXPECT_EQ(late.queries.back().changes[0].type, DocumentChange::Type::Added);
  EXPECT_TRUE(lateDocument.documents.back().exists());
}

// ---- the stream stalls: the connection stays, the server never answers ----

TEST_F(LiveStateTest, AStalledServerMakesTheListenersNotCurrentUntilItAnswersAgain) {
  CutProxy proxy(Local());
  UseClientOf(proxy.address());
  ServerSet("orders/o1", Order(100));
  Heard heard, document;
  ListenerRegistration a = db_->listen(Pending(), heard.onQuery(), heard.onError(), kWithMetadata);
  ListenerRegistration b =
      db_->listen(db_->doc("orders/o1"), document.onDocument(), document.onError(), kWithMetadata);
  ASSERT_TRUE(SpinUntil([&] { return heard.queries.size() == 1 && document.documents.size() == 1; }));
  // A quiet stream that answers its probes stays current.
  SpinFor(1500);
  EXPECT_EQ(heard.queries.size(), 1u);

  proxy.Stall();
  ASSERT_TRUE(SpinUntil([&] { return heard.lastFromCache() && document.lastDocumentFromCache(); }));
  EXPECT_EQ(Ids(heard.queries.back()), (QStringList{"o1"}));
  // Changes made meanwhile cannot arrive; the listeners stay not current throughout, while the
  // connection is given up and attempts to reconnect hang.
  ServerSet("orders/o2", Order(200));
  SpinFor(4000);
  EXPECT_TRUE(heard.lastFromCache());
  EXPECT_EQ(heard.queries.size(), 2u);
  EXPECT_TRUE(document.lastDocumentFromCache());

  proxy.Resume();
  ASSERT_TRUE(SpinUntil([&] { return !heard.lastFromCache() && !document.lastDocumentFromCache(); }));
  EXPECT_EQ(Ids(heard.queries.back()), (QStringList{"o2", "o1"}));
  // Nothing was repeated or lost: one change, the new request.
  int added = 0;
  for (const QuerySnapshot& s : heard.queries)
    for (const DocumentChange& c : s.changes) added += c.type == DocumentChange::Type::Added;
  EXPECT_EQ(added, 2);
  // The stalled attempts did not pile up: a few connections at most.
  EXPECT_LE(proxy.accepted(), 4);

  ServerSet("orders/o3", Order(300));
  ASSERT_TRUE(SpinUntil([&] { return Ids(heard.queries.back()).size() == 3; }));
  EXPECT_FALSE(heard.lastFromCache());
  EXPECT_TRUE(heard.errors.empty() && document.errors.empty());
}

TEST_F(LiveStateTest, AShortStallOnTheSameConnectionEndsWithTheFirstAnswer) {
  CutProxy proxy(Local());
  ClientOptions options = QuickOptions(proxy.address());
  // The connection outlives the stall: only the stream's own answers tell.
  options.keepaliveTime = std::chrono::milliseconds(60000);
  db_ = createGrpcFirestore(options);
  ServerSet("orders/o1", Order(100));
  Heard heard;
  ListenerRegistration a = db_->listen(Pending(), heard.onQuery(), heard.onError(), kWithMetadata);
  ASSERT_TRUE(SpinUntil([&] { return heard.queries.size() == 1; }));

  proxy.Stall();
  ASSERT_TRUE(SpinUntil([&] { return heard.lastFromCache(); }));
  proxy.Resume();
  ASSERT_TRUE(SpinUntil([&] { return !heard.lastFromCache(); }));
  EXPECT_EQ(proxy.accepted(), 1);  // the same connection throughout
  EXPECT_EQ(Ids(heard.queries.back()), (QStringList{"o1"}));
  EXPECT_TRUE(heard.queries.back().changes.isEmpty());
}

// ---- a session ended while its streams are open ----

TEST(LiveStateSessionTest, ARevokedSessionsStreamsEndAtOnceAndOnlyTheirs) {
  const auto dir = TempDir();
  vantor::cloud::LocalCloudOptions o;
  o.data_dir = dir.string();
  auto cloud = vantor::cloud::LocalCloud::Start(o);
  auto pharmacy = [&](const std::string& uid) {
    fsv1::CommitRequest req;
    req.set_database(kDb);
    auto* doc = req.add_writes()->mutable_update();
    doc->set_name(Name("pharmacists/" + uid));
    (*doc->mutable_fields())["pharmacy_governorate"].set_string_value("واسط");
    fsv1::CommitResponse resp;
    EXPECT_TRUE(cloud->database().Commit(req, &resp).ok());
    auto& t = cloud->tokens();
    const std::string token =
        t.SignInWithCustomToken(
             t.MintCustomToken(uid, {{"role", "pharmacist"}, {"profile_id", uid}, {"device_id", "d-" + uid}}))
            .id_token;
    auto db = createGrpcFirestore(QuickOptions("127.0.0.1:" + std::to_string(cloud->grpc_port())));
    db->setTokenProvider([token] { return QString::fromStdString(token); });
    return db;
  };
  auto ended = pharmacy("ph1");
  auto other = pharmacy("ph2");
  Heard endedHeard, otherHeard;
  ListenerRegistration a = ended->listen(ended->doc(QStringLiteral("pharmacists/ph1")),
                                         endedHeard.onDocument(), endedHeard.onError());
  ListenerRegistration b = other->listen(other->doc(QStringLiteral("pharmacists/ph2")),
                                         otherHeard.onDocument(), otherHeard.onError());
  ASSERT_TRUE(
      SpinUntil([&] { return endedHeard.documents.size() == 1 && otherHeard.documents.size() == 1; }));

  // Nothing is written: the session's end alone must reach its stream.
  cloud->tokens().RevokeUser("ph1");
  ASSERT_TRUE(SpinUntil([&] { return !endedHeard.errors.empty(); }));
  EXPECT_EQ(endedHeard.errors[0].code(), QLatin1String(code::kUnauthenticated));
  SpinFor(1000);
  EXPECT_TRUE(otherHeard.errors.empty());
  EXPECT_EQ(otherHeard.documents.size(), 1u);

  ended.reset();
  other.reset();
  cloud.reset();
  std::filesystem::remove_all(dir);
}

// ---- the servers' ping policies ----

TEST_F(LiveStateTest, TheLocalCloudAcceptsTheClientsPings) {
  // A stream held open by a channel that pings every 5 s, as often as gRPC lets it, with
  // nothing to keep the server sending: more often than the client's own pings (after 30 s of
  // silence), which the server must accept as they are.
  ASSERT_GE(ClientOptions().keepaliveTime, std::chrono::milliseconds(5000));
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 5000);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 4000);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  auto stub =
      fsv1::Firestore::NewStub(grpc::CreateCustomChannel(Local(), grpc::InsecureChannelCredentials(), args));
  grpc::ClientContext ctx;
  auto stream = stub->Listen(&ctx);
  fsv1::ListenRequest add;
  add.set_database(kDb);
  add.mutable_add_target()->set_target_id(2);
  add.mutable_add_target()->mutable_documents()->add_documents(Name("orders/o1"));
  ASSERT_TRUE(stream->Write(add));
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::seconds(25));
    ctx.TryCancel();
  });
  fsv1::ListenResponse response;
  while (stream->Read(&response)) {
  }
  const grpc::Status status = stream->Finish();
  stop.join();
  // Ended by the test, not by the server's "too_many_pings".
  EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED) << status.error_message();
}

// ---- Google's emulator and its default ping policy ----

TEST(LiveStateEmulatorTest, AWatchedStreamIsNotEndedForPingingTooOften) {
  const vantortest::GoogleEmulator emulator = vantortest::FindGoogleEmulator();
  if (emulator.address.empty()) GTEST_SKIP() << emulator.absent;
  // The client's probes, with pings after 5 s of silence (its own come after 30 s): Google's
  // emulator ends a connection whose pings come that often while it sends nothing, after the
  // third ("too_many_pings"), so this holds only because the probes keep it answering.
  ClientOptions options;
  options.endpoint = emulator.address;
  options.projectId = vantortest::FreshProjectId("live-state");
  options.poster = UiPoster();
  options.keepaliveTime = std::chrono::milliseconds(5000);
  options.keepaliveTimeout = std::chrono::milliseconds(4000);
  auto db = createGrpcFirestore(options);
  db->setTokenProvider([] { return QStringLiteral("owner"); });
  Heard heard;
  ListenerRegistration a =
      db->listen(db->collection(QStringLiteral("orders")), heard.onQuery(), heard.onError(), kWithMetadata);
  ASSERT_TRUE(SpinUntil([&] { return heard.queries.size() == 1; }, 30000));
  ASSERT_FALSE(heard.lastFromCache());
  SpinFor(25000);
  EXPECT_EQ(heard.queries.size(), 1u) << "the stream dropped or stalled meanwhile";
  EXPECT_TRUE(heard.errors.empty());
}

}  // namespace
}  // namespace fstest

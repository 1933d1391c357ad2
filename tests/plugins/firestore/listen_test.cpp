// Live snapshots of the document database client: the first snapshot and one per change, nothing
// after removal, listener failures, and the stream coming back after its connection dropped, each
// against our own local cloud and against Google's emulator alike; and what only our cloud can
// show (its access hook refusing targets, the server itself restarting).
#include <limits>
#include <optional>
#include <random>

#include "cut_proxy.h"
#include "support.h"

namespace fstest {
namespace {

struct Recorder {
  std::vector<QuerySnapshot> queries;
  std::vector<DocumentSnapshot> documents;
  std::vector<FirestoreException> errors;
  bool offUiThread = false;

  QueryListener onQuery() {
    return [this](const QuerySnapshot& s) {
      offUiThread |= !OnUiThread();
      queries.push_back(s);
    };
  }
  DocumentListener onDocument() {
    return [this](const DocumentSnapshot& s) {
      offUiThread |= !OnUiThread();
      documents.push_back(s);
    };
  }
  ErrorListener onError() {
    return [this](const FirestoreException& e) {
      offUiThread |= !OnUiThread();
      errors.push_back(e);
    };
  }
  size_t count() const { return queries.size() + documents.size() + errors.size(); }
};

using Type = DocumentChange::Type;
struct Change {
  Type type;
  QString id;
  int oldIndex;
  int newIndex;
  friend bool operator==(const Change&, const Change&) = default;
};
std::vector<Change> Changes(const QuerySnapshot& snap) {
  std::vector<Change> out;
  for (const auto& c : snap.changes) out.push_back({c.type, c.document.id(), c.oldIndex, c.newIndex});
  return out;
}
void PrintTo(const Change& c, std::ostream* os) {
  *os << "{" << static_cast<int>(c.type) << " " << c.id.toStdString() << " " << c.oldIndex << "->"
      << c.newIndex << "}";
}

std::map<std::string, fsv1::Value> Order(const std::string& status, int64_t created,
                                         const std::string& note = "") {
  fsv1::Value at;
  at.mutable_timestamp_value()->set_seconds(created);
  return {{"status", StrValue(status)}, {"created_at", at}, {"note", StrValue(note)}};
}

Query Pending() {
  return Query(QStringLiteral("orders"))
      .whereEqualTo("status", "pending")
      .orderBy("created_at", Direction::Descending);
}

// On each server.
class Live : public ServerTest {};
INSTANTIATE_TEST_SUITE_P(Servers, Live, kBothServers, ServerParamName);

// On our cloud only, for its access hook and its restarts.
class ListenTest : public ClientTest {};

TEST_P(Live, AQueryGivesItsResultThenOneSnapshotPerChange) {
  ServerSet("orders/o1", Order("pending", 100));
  ServerSet("orders/o2", Order("pending", 200));
  ServerSet("orders/x", Order("dispensed", 300));

  Recorder r;
  ListenerRegistration reg = db_->listen(Pending(), r.onQuery(), r.onError());
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 1; }));
  EXPECT_EQ(Ids(r.queries[0]), (QStringList{"o2", "o1"}));
  EXPECT_EQ(Changes(r.queries[0]),
            (std::vector<Change>{{Type::Added, "o2", -1, 0}, {Type::Added, "o1", -1, 1}}));

  ServerSet("orders/o3", Order("pending", 300));
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 2; }));
  EXPECT_EQ(Ids(r.queries[1]), (QStringList{"o3", "o2", "o1"}));
  EXPECT_EQ(Changes(r.queries[1]), (std::vector<Change>{{Type::Added, "o3", -1, 0}}));

  ServerSet("orders/o1", Order("pending", 100, "changed"));
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 3; }));
  EXPECT_EQ(Changes(r.queries[2]), (std::vector<Change>{{Type::Modified, "o1", 2, 2}}));
  EXPECT_EQ(r.queries[2].documents[2].data().value("note"), QVariant("changed"));

  ServerSet("orders/o2", Order("dispensed", 200));  // leaves the result
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 4; }));
  EXPECT_EQ(Changes(r.queries[3]), (std::vector<Change>{{Type::Removed, "o2", 1, -1}}));
  EXPECT_EQ(Ids(r.queries[3]), (QStringList{"o3", "o1"}));

  // Writes that the query does not see raise nothing.
  ServerSet("orders/x", Order("dispensed", 301));
  ServerSet("pharmacists/p1", {{"status", StrValue("pending")}});

  // Two documents in one commit: one snapshot.
  WriteBatch batch;
  batch.set(db_->doc("orders/o4"),
            {{"status", "pending"}, {"created_at", QVariant::fromValue(Timestamp{400, 0})}});
  batch.remove(db_->doc("orders/o3"));
  Await(db_->commit(batch));
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 5; }));
  EXPECT_EQ(Changes(r.queries[4]),
            (std::vector<Change>{{Type::Removed, "o3", 0, -1}, {Type::Added, "o4", -1, 0}}));
  EXPECT_EQ(Ids(r.queries[4]), (QStringList{"o4", "o1"}));

  SpinFor(300);
  EXPECT_EQ(r.queries.size(), 5u);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_FALSE(r.offUiThread);
}

// The listener sorts its result itself: it must agree with the server's order, across types, and
// both must be Firestore's documented order: null, Booleans, NaN then the other numbers (integers
// and doubles by value), time stamps, texts by their UTF-8 bytes, bytes, references segment by
// segment, geographic points, arrays, maps; equal values by document name.
TEST_P(Live, TheListenersOrderIsTheServersOrder) {
  const std::vector<QVariant> ascending = {
      QVariant::fromValue(nullptr),
      false,
      true,
      std::numeric_limits<double>::quiet_NaN(),
      qint64(-3),
      -2.5,
      qint64(0),
      0.5,
      qint64(2),
      // Stored time stamps keep microseconds: finer parts are cut off.
      QVariant::fromValue(Timestamp{100, 5000}),
      QVariant::fromValue(Timestamp{100, 7000}),
      QString(),
      QStringLiteral("B"),
      QStringLiteral("a"),
      QStringLiteral("ب"),
      QByteArray("\x01"),
      QVariant::fromValue(DocumentReference(QStringLiteral("a/b"))),
      QVariant::fromValue(DocumentReference(QStringLiteral("a/b/c/d"))),
      QVariant::fromValue(GeoPoint{1, 2}),
      QVariantList{qint64(1)},
      QVariantList{qint64(1), qint64(0)},
      QVariantMap{{"a", qint64(1)}},
  };
  // Names run against the values, so that only the values can give the order.
  QStringList expected;
  WriteBatch batch;
  for (size_t i = 0; i < ascending.size(); ++i) {
    const QString id = QStringLiteral("d%1").arg(ascending.size() - i, 2, 10, QLatin1Char('0'));
    batch.set(db_->doc(QStringLiteral("sorted/") + id), {{"v", ascending[i]}});
    expected << id;
    // Equal values are ordered by name.
    if (ascending[i] == QVariant(qint64(2))) {
      batch.set(db_->doc(QStringLiteral("sorted/e1")), {{"v", qint64(2)}});
      batch.set(db_->doc(QStringLiteral("sorted/e0")), {{"v", 2.0}});
      expected << QStringLiteral("e0") << QStringLiteral("e1");
    }
  }
  Await(db_->commit(batch));
  QStringList reversed = expected;
  std::reverse(reversed.begin(), reversed.end());

  for (Direction direction : {Direction::Ascending, Direction::Descending}) {
    SCOPED_TRACE(direction == Direction::Ascending ? "ascending" : "descending");
    const Query query = db_->collection(QStringLiteral("sorted")).orderBy("v", direction);
    EXPECT_EQ(Ids(Await(db_->get(query))), direction == Direction::Ascending ? expected : reversed);
    Recorder r;
    ListenerRegistration reg = db_->listen(query, r.onQuery(), r.onError());
    ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 1; }));
    EXPECT_EQ(Ids(r.queries[0]), direction == Direction::Ascending ? expected : reversed);
  }
}

// Document identifiers order by their UTF-8 bytes, digits included (no numeric order): by
// identifier, and as the tie-break of equal values in both directions.
TEST_P(Live, TheListenersOrderByIdentifierIsTheServersOrder) {
  const QStringList ascending = {QStringLiteral("0"),  QStringLiteral("10"), QStringLiteral("2"),
                                 QStringLiteral("9"),  QStringLiteral("B"),  QStringLiteral("a"),
                                 QStringLiteral("a0"), QStringLiteral("é"),  QStringLiteral("ب")};
  WriteBatch batch;
  for (const QString& id : ascending) batch.set(db_->doc(QStringLiteral("named/") + id), {{"v", 1}});
  Await(db_->commit(batch));
  QStringList descending = ascending;
  std::reverse(descending.begin(), descending.end());
  const CollectionReference named = db_->collection(QStringLiteral("named"));
  // (A descending order by identifier alone is left out: Google's emulator refuses it, "Firestore
  // does not support descending key scans", and the program never asks for it.)
  const std::vector<std::pair<Query, QStringList>> cases = {
      {named.orderBy(FieldPath::documentId()), ascending},
      {named.orderBy("v"), ascending},
      {named.orderBy("v", Direction::Descending), descending},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(expected.front().toStdString() + "...");
    EXPECT_EQ(Ids(Await(db_->get(query))), expected);
    Recorder r;
    ListenerRegistration reg = db_->listen(query, r.onQuery(), r.onError());
    ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 1; }));
    EXPECT_EQ(Ids(r.queries[0]), expected);
    // A new document takes its place in the listener's result as it does in the server's.
    Await(db_->set(db_->doc(QStringLiteral("named/1")), {{"v", 1}}));
    ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 2; }));
    EXPECT_EQ(Ids(r.queries[1]), Ids(Await(db_->get(query))));
    Await(db_->remove(db_->doc(QStringLiteral("named/1"))));
    ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 3; }));
    EXPECT_EQ(Ids(r.queries[2]), expected);
  }
}

TEST_P(Live, ALimitedQueryFollowsItsWindow) {
  ServerSet("orders/o1", Order("pending", 100));
  ServerSet("orders/o2", Order("pending", 200));
  Recorder r;
  ListenerRegistration reg = db_->listen(Pending().limit(2), r.onQuery(), r.onError());
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 1; }));
  ServerSet("orders/o3", Order("pending", 300));
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 2; }));
  EXPECT_EQ(Ids(r.queries[1]), (QStringList{"o3", "o2"}));
  EXPECT_EQ(Changes(r.queries[1]),
            (std::vector<Change>{{Type::Removed, "o1", 1, -1}, {Type::Added, "o3", -1, 0}}));
  ServerSet("orders/o0", Order("pending", 50));  // below the window
  SpinFor(300);
  EXPECT_EQ(r.queries.size(), 2u);
}

TEST_P(Live, ADocumentGivesItsStateThenEachChange) {
  Recorder r;
  ListenerRegistration reg = db_->listen(db_->doc("app_stats/public"), r.onDocument(), r.onError());
  ASSERT_TRUE(SpinUntil([&] { return r.documents.size() == 1; }));
  EXPECT_FALSE(r.documents[0].exists());

  Await(
      db_->set(db_->doc("app_stats/public"), {{"active_patients_by_governorate", QVariantMap{{"واسط", 3}}}}));
  ASSERT_TRUE(SpinUntil([&] { return r.documents.size() == 2; }));
  EXPECT_TRUE(r.documents[1].exists());
  EXPECT_EQ(r.documents[1].get(FieldPath(QStringList{"active_patients_by_governorate", "واسط"})),
            QVariant(qint64(3)));

  Await(db_->update(db_->doc("app_stats/public"), {{"x", 1}}));
  ASSERT_TRUE(SpinUntil([&] { return r.documents.size() == 3; }));
  EXPECT_EQ(r.documents[2].data().value("x"), QVariant(qint64(1)));

  Await(db_->remove(db_->doc("app_stats/public")));
  ASSERT_TRUE(SpinUntil([&] { return r.documents.size() == 4; }));
  EXPECT_FALSE(r.documents[3].exists());

  Await(db_->set(db_->doc("app_stats/other"), {{"x", 1}}));
  SpinFor(300);
  EXPECT_EQ(r.documents.size(), 4u);
  EXPECT_FALSE(r.offUiThread);
}

TEST_P(Live, NothingArrivesAfterRemoval) {
  Recorder a, b, self, scoped;
  ListenerRegistration ra = db_->listen(Pending(), a.onQuery(), a.onError());
  ListenerRegistration rb = db_->listen(Pending(), b.onQuery(), b.onError());
  ListenerRegistration rs;
  rs = db_->listen(Pending(), [&](const QuerySnapshot& s) {
    self.queries.push_back(s);
    rs.remove();  // from inside its own callback
  });
  {
    ListenerRegistration gone = db_->listen(db_->doc("orders/o1"), scoped.onDocument(), scoped.onError());
  }  // destroyed before anything could arrive
  ASSERT_TRUE(
      SpinUntil([&] { return a.queries.size() == 1 && b.queries.size() == 1 && self.queries.size() == 1; }));

  // The change is on its way when `a` is removed: it must not reach `a`.
  ServerSet("orders/o1", Order("pending", 100));
  ra.remove();
  EXPECT_FALSE(ra.active());
  ASSERT_TRUE(SpinUntil([&] { return b.queries.size() == 2; }));
  ServerSet("orders/o2", Order("pending", 200));
  ASSERT_TRUE(SpinUntil([&] { return b.queries.size() == 3; }));
  SpinFor(200);
  EXPECT_EQ(a.queries.size(), 1u);
  EXPECT_EQ(self.queries.size(), 1u);
  EXPECT_EQ(scoped.count(), 0u);

  // With every listener gone our server holds no target for this client.
  rb.remove();
  if (auto* ours = server_->ours()) {
    EXPECT_TRUE(SpinUntil([&] { return ours->ListenTargetCount() == 0; }));
  }
}

TEST_P(Live, TwoListenersOfTheSameQueryEachGetTheirOwnSnapshots) {
  ServerSet("orders/o1", Order("pending", 100));
  Recorder a, b;
  ListenerRegistration ra = db_->listen(Pending(), a.onQuery());
  ASSERT_TRUE(SpinUntil([&] { return a.queries.size() == 1; }));
  ListenerRegistration rb = db_->listen(Pending(), b.onQuery());
  ASSERT_TRUE(SpinUntil([&] { return b.queries.size() == 1; }));
  // The second listener's first result raises nothing for the first.
  SpinFor(200);
  EXPECT_EQ(a.queries.size(), 1u);
  EXPECT_EQ(Changes(b.queries[0]), (std::vector<Change>{{Type::Added, "o1", -1, 0}}));
}

class DenySecrets final : public vantor::cloud::AccessHook {
 public:
  grpc::Status Check(const vantor::cloud::CallInfo& call) override {
    if (call.request && call.request->ShortDebugString().find("secret") != std::string::npos)
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "Missing or insufficient permissions.");
    return grpc::Status::OK;
  }
};

class ListenFailureTest : public ListenTest {
 protected:
  std::shared_ptr<vantor::cloud::AccessHook> Access() override { return std::make_shared<DenySecrets>(); }
};

TEST_F(ListenFailureTest, ARefusedOrInvalidListenerFailsOnceAndTheOthersGoOn) {
  Recorder ok;
  ListenerRegistration rok = db_->listen(Pending(), ok.onQuery(), ok.onError());
  ASSERT_TRUE(SpinUntil([&] { return ok.queries.size() == 1; }));

  Recorder denied, invalid;
  ListenerRegistration rd = db_->listen(db_->doc("secret/s1"), denied.onDocument(), denied.onError());
  ListenerRegistration ri =
      db_->listen(db_->collection("orders").whereIn("status", {}), invalid.onQuery(), invalid.onError());
  ASSERT_TRUE(SpinUntil([&] { return denied.errors.size() == 1 && invalid.errors.size() == 1; }));
  EXPECT_EQ(denied.errors[0].code(), QString::fromLatin1(code::kPermissionDenied));
  EXPECT_EQ(invalid.errors[0].code(), QString::fromLatin1(code::kInvalidArgument));

  ServerSet("orders/o1", Order("pending", 100));
  ASSERT_TRUE(SpinUntil([&] { return ok.queries.size() == 2; }));
  EXPECT_EQ(Ids(ok.queries[1]), (QStringList{"o1"}));
  SpinFor(300);
  EXPECT_EQ(denied.count(), 1u);
  EXPECT_EQ(invalid.count(), 1u);
  EXPECT_TRUE(ok.errors.empty());
  EXPECT_FALSE(denied.offUiThread || invalid.offUiThread);
}

// A target the server refuses (more "in" values than a query may hold) fails its listener once;
// the stream and the other listeners go on.
TEST_P(Live, AListenerTheServerRefusesFailsOnceAndTheOthersGoOn) {
  Recorder ok;
  ListenerRegistration rok = db_->listen(Pending(), ok.onQuery(), ok.onError());
  ASSERT_TRUE(SpinUntil([&] { return ok.queries.size() == 1; }));

  QVariantList many;
  for (int i = 0; i < 31; ++i) many << i;
  Recorder refused;
  ListenerRegistration rr =
      db_->listen(db_->collection("orders").whereIn("status", many), refused.onQuery(), refused.onError());
  ASSERT_TRUE(SpinUntil([&] { return refused.errors.size() == 1; }));
  EXPECT_EQ(refused.errors[0].code(), QString::fromLatin1(code::kInvalidArgument));

  ServerSet("orders/o1", Order("pending", 100));
  ASSERT_TRUE(SpinUntil([&] { return ok.queries.size() == 2; }));
  EXPECT_EQ(Ids(ok.queries[1]), (QStringList{"o1"}));
  SpinFor(300);
  EXPECT_EQ(refused.count(), 1u);
  EXPECT_TRUE(ok.errors.empty());
  EXPECT_FALSE(refused.offUiThread);
}

// ---- the stream across a break ----

// A write of another client: a document's fields, or its deletion (no fields).
struct OtherWrite {
  std::string path;
  std::optional<std::map<std::string, fsv1::Value>> fields;
};

// How a test takes the client's connection away and gives it back.
struct StreamBreak {
  // A break with nothing changed; returns once the client is connected again.
  std::function<void()> dropAndReturn;
  // The connection goes away, other clients make these writes meanwhile, and it comes back.
  std::function<void(const std::vector<OtherWrite>&)> writeWhileAway;
  // A write of another client while the client is connected.
  std::function<void(const OtherWrite&)> write;
};

// Three listeners (a query and two documents) across two breaks: one with nothing changed, which
// raises nothing; one during which a document is deleted, one changed and one added, which arrive
// as one snapshot with exactly those changes; and the stream carrying on afterwards.
void ExpectTheStreamBackWithoutRepeatingOrMissingAChange(Firestore& db, const StreamBreak& b) {
  b.write({"orders/o1", Order("pending", 100)});
  b.write({"orders/o2", Order("pending", 200)});
  b.write({"orders/o3", Order("pending", 300)});
  Recorder q, d, gone;
  ListenerRegistration rq = db.listen(Pending(), q.onQuery(), q.onError());
  ListenerRegistration rd = db.listen(db.doc("orders/o3"), d.onDocument(), d.onError());
  ListenerRegistration rg = db.listen(db.doc("orders/o1"), gone.onDocument(), gone.onError());
  ASSERT_TRUE(SpinUntil(
      [&] { return q.queries.size() == 1 && d.documents.size() == 1 && gone.documents.size() == 1; }));

  // 1. A break with nothing changed raises nothing.
  b.dropAndReturn();
  SpinFor(300);
  EXPECT_EQ(q.queries.size(), 1u);
  EXPECT_EQ(d.documents.size(), 1u);
  EXPECT_EQ(gone.documents.size(), 1u);

  // 2. Changes made while the client was away arrive as one snapshot: a document deleted, one
  //    changed, one added.
  b.writeWhileAway({{"orders/o1", std::nullopt},
                    {"orders/o2", Order("pending", 200, "while away")},
                    {"orders/o4", Order("pending", 400)}});
  ASSERT_TRUE(SpinUntil([&] { return q.queries.size() == 2; }));
  SpinFor(500);
  ASSERT_EQ(q.queries.size(), 2u);
  EXPECT_EQ(Ids(q.queries[1]), (QStringList{"o4", "o3", "o2"}));
  EXPECT_EQ(Changes(q.queries[1]),
            (std::vector<Change>{
                {Type::Removed, "o1", 2, -1}, {Type::Added, "o4", -1, 0}, {Type::Modified, "o2", 1, 2}}));
  EXPECT_EQ(q.queries[1].documents[2].data().value("note"), QVariant("while away"));
  EXPECT_EQ(d.documents.size(), 1u);  // o3 did not change
  ASSERT_TRUE(SpinUntil([&] { return gone.documents.size() == 2; }));
  EXPECT_FALSE(gone.documents[1].exists());  // deleted while the client was away

  // 3. And the stream carries on as before.
  b.write({"orders/o3", Order("dispensed", 300)});
  ASSERT_TRUE(SpinUntil([&] { return q.queries.size() == 3 && d.documents.size() == 2; }));
  EXPECT_EQ(Ids(q.queries[2]), (QStringList{"o4", "o2"}));
  EXPECT_EQ(d.documents[1].data().value("status"), QVariant("dispensed"));
  SpinFor(300);
  EXPECT_EQ(q.queries.size(), 3u);
  EXPECT_EQ(d.documents.size(), 2u);
  EXPECT_EQ(gone.documents.size(), 2u);
  EXPECT_TRUE(q.errors.empty() && d.errors.empty() && gone.errors.empty());
}

// ---- the connection drops and comes back ----

// The client reaches the server through a proxy that the test cuts, as a network would; the server
// stays up and takes other clients' writes meanwhile.
class DroppedConnection : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    proxy_ = std::make_unique<CutProxy>(server_->address());
    db_ = MakeClient(proxy_->address(), server_->project());
  }
  void TearDown() override {
    db_.reset();
    proxy_.reset();
    ServerTest::TearDown();
  }
  std::unique_ptr<CutProxy> proxy_;
};
INSTANTIATE_TEST_SUITE_P(Servers, DroppedConnection, kBothServers, ServerParamName);

TEST_P(DroppedConnection, TheStreamComesBackWithoutRepeatingOrMissingAChange) {
  auto write = [this](const OtherWrite& w) {
    if (w.fields)
      ServerSet(w.path, *w.fields);
    else
      ServerDelete(w.path);
  };
  StreamBreak cut;
  cut.dropAndReturn = [this] {
    const int connections = proxy_->accepted();
    proxy_->Drop();
    ASSERT_TRUE(SpinUntil([&] { return proxy_->accepted() > connections; }))
        << "the client did not come back";
  };
  cut.writeWhileAway = [this, write](const std::vector<OtherWrite>& writes) {
    proxy_->Cut();
    SpinFor(200);
    for (const OtherWrite& w : writes) write(w);
    proxy_->Restore();
  };
  cut.write = write;
  ExpectTheStreamBackWithoutRepeatingOrMissingAChange(*db_, cut);
}

TEST_P(DroppedConnection, AListenerAddedWhileTheConnectionIsDownStartsWhenItComesBack) {
  proxy_->Cut();
  Recorder r;
  ListenerRegistration reg = db_->listen(Pending(), r.onQuery(), r.onError());
  SpinFor(300);
  EXPECT_EQ(r.count(), 0u);
  ServerSet("orders/o1", Order("pending", 100));
  proxy_->Restore();
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 1; }));
  EXPECT_EQ(Ids(r.queries[0]), QStringList{"o1"});
  ServerSet("orders/o2", Order("pending", 200));
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 2; }));
  EXPECT_EQ(Ids(r.queries[1]), (QStringList{"o2", "o1"}));
  EXPECT_TRUE(r.errors.empty());
}

// ---- the server goes away and comes back ----

class RestartTest : public ListenTest {
 protected:
  // Changes the stored data while the client cannot see the server: another server on the same
  // data folder, on another port.
  void WhileAway(const std::function<void(vantor::cloud::Server&)>& change) {
    vantor::cloud::Server other;
    other.Start("127.0.0.1", 0, dir_.string());
    change(other);
    other.Stop();
  }
  static void Write(vantor::cloud::Server& s, fsv1::Write w) {
    fsv1::CommitRequest req;
    req.set_database(kDb);
    *req.add_writes() = std::move(w);
    fsv1::CommitResponse resp;
    ASSERT_TRUE(s.Commit(req, &resp).ok());
  }
};

TEST_F(RestartTest, TheStreamComesBackWithoutRepeatingOrMissingAChange) {
  const int port = port_;
  StreamBreak restart;
  restart.dropAndReturn = [this, port] {
    server_->Stop();
    SpinFor(300);
    StartServer(port);
    ASSERT_EQ(port_, port);
    ASSERT_TRUE(SpinUntil([&] { return server_->ListenTargetCount() == 3; }));
  };
  restart.writeWhileAway = [this, port](const std::vector<OtherWrite>& writes) {
    server_->Stop();
    SpinFor(200);
    WhileAway([&](vantor::cloud::Server& s) {
      for (const OtherWrite& w : writes) {
        fsv1::Write write;
        if (!w.fields) {
          write.set_delete_(Name(w.path));
        } else {
          write.mutable_update()->set_name(Name(w.path));
          for (const auto& [k, v] : *w.fields) (*write.mutable_update()->mutable_fields())[k] = v;
        }
        Write(s, write);
      }
    });
    StartServer(port);
  };
  restart.write = [this](const OtherWrite& w) {
    if (w.fields)
      ServerSet(w.path, *w.fields);
    else
      ServerDelete(w.path);
  };
  ExpectTheStreamBackWithoutRepeatingOrMissingAChange(*db_, restart);
}

TEST_F(RestartTest, AListenerAddedWhileTheServerIsDownStartsWhenItReturns) {
  const int port = port_;
  server_->Stop();
  Recorder r;
  ListenerRegistration reg = db_->listen(Pending(), r.onQuery(), r.onError());
  SpinFor(300);
  EXPECT_EQ(r.count(), 0u);
  StartServer(port);
  ServerSet("orders/o1", Order("pending", 100));
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() >= 1; }));
  ASSERT_TRUE(SpinUntil([&] { return Ids(r.queries.back()) == QStringList{"o1"}; }));
  EXPECT_TRUE(r.errors.empty());
}

TEST_P(Live, ChangesReplayedOnTheLastSnapshotGiveTheNextOne) {
  // Many rounds of several changes in one commit (new, moved, changed in place, left). A
  // snapshot's changes, replayed on the previous list, must give exactly the new one: removals
  // in turn; then each modified document leaves its place in the list the removals left; then
  // additions and modifications take their places in the new list, first to last.
  std::mt19937 rng(7);
  std::map<std::string, int64_t> created;
  for (int i = 0; i < 60; ++i) {
    created["o" + std::to_string(i)] = 1000 + (rng() % 500);
    ServerSet("orders/o" + std::to_string(i), Order("pending", created["o" + std::to_string(i)]));
  }
  Recorder r;
  ListenerRegistration reg = db_->listen(Pending(), r.onQuery(), r.onError());
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 1; }));
  QStringList list = Ids(r.queries.back());
  for (int round = 0; round < 25; ++round) {
    fsv1::CommitRequest req;
    for (int k = 0; k < 6; ++k) {
      const std::string id = "o" + std::to_string(rng() % 80);
      auto* w = req.add_writes();
      switch (rng() % 4) {
        case 0:  // leaves the result
          w->mutable_update()->set_name(Name("orders/" + id));
          for (const auto& [f, v] : Order("dispensed", 1)) (*w->mutable_update()->mutable_fields())[f] = v;
          break;
        case 1:  // changes in place
          w->mutable_update()->set_name(Name("orders/" + id));
          for (const auto& [f, v] :
               Order("pending", created.count(id) ? created[id] : 1200, std::to_string(round)))
            (*w->mutable_update()->mutable_fields())[f] = v;
          created[id] = created.count(id) ? created[id] : 1200;
          break;
        default:  // moves (or arrives)
          created[id] = 1000 + (rng() % 500);
          w->mutable_update()->set_name(Name("orders/" + id));
          for (const auto& [f, v] : Order("pending", created[id]))
            (*w->mutable_update()->mutable_fields())[f] = v;
          break;
      }
    }
    ServerCommit(req);
    const size_t before = r.queries.size();
    SpinUntil([&] { return r.queries.size() > before; }, 2000);
    if (r.queries.size() == before) continue;  // nothing the query shows changed
    const QuerySnapshot& snap = r.queries.back();
    std::vector<std::pair<int, QString>> moved, placed;
    for (const auto& c : snap.changes) {
      if (c.type == Type::Removed) {
        ASSERT_GE(c.oldIndex, 0);
        ASSERT_LT(c.oldIndex, list.size());
        ASSERT_EQ(list[c.oldIndex], c.document.id()) << "round " << round;
        list.removeAt(c.oldIndex);
      }
      if (c.type == Type::Modified) moved.emplace_back(c.oldIndex, c.document.id());
      if (c.type != Type::Removed) placed.emplace_back(c.newIndex, c.document.id());
    }
    std::sort(moved.rbegin(), moved.rend());
    for (const auto& [index, id] : moved) {
      ASSERT_GE(index, 0);
      ASSERT_LT(index, list.size());
      ASSERT_EQ(list[index], id) << "round " << round;
      list.removeAt(index);
    }
    std::sort(placed.begin(), placed.end());
    for (const auto& [index, id] : placed) {
      ASSERT_GE(index, 0);
      ASSERT_LE(index, list.size());
      list.insert(index, id);
    }
    ASSERT_EQ(list, Ids(snap)) << "round " << round;
  }
  EXPECT_TRUE(r.errors.empty());
}

// A snapshot's changes replayed on the list the previous snapshot showed: removals in turn; then
// each modified document leaves its place in the list the removals left; then additions and
// modifications take their places in the new list, first to last.
QStringList Replayed(QStringList list, const QuerySnapshot& snap) {
  std::vector<std::pair<int, QString>> moved, placed;
  for (const auto& c : snap.changes) {
    if (c.type == Type::Removed) {
      if (c.oldIndex < 0 || c.oldIndex >= list.size() || list[c.oldIndex] != c.document.id()) {
        ADD_FAILURE() << "removal of " << c.document.id().toStdString() << " at " << c.oldIndex;
        return {};
      }
      list.removeAt(c.oldIndex);
    }
    if (c.type == Type::Modified) moved.emplace_back(c.oldIndex, c.document.id());
    if (c.type != Type::Removed) placed.emplace_back(c.newIndex, c.document.id());
  }
  std::sort(moved.rbegin(), moved.rend());
  for (const auto& [index, id] : moved) {
    if (index < 0 || index >= list.size() || list[index] != id) {
      ADD_FAILURE() << "old place of " << id.toStdString() << " at " << index;
      return {};
    }
    list.removeAt(index);
  }
  std::sort(placed.begin(), placed.end());
  for (const auto& [index, id] : placed) {
    if (index < 0 || index > list.size()) {
      ADD_FAILURE() << "new place of " << id.toStdString() << " at " << index;
      return {};
    }
    list.insert(index, id);
  }
  return list;
}

// Writes of one commit: a document's rank, or its deletion (rank < 0). Every written document
// gets a new note, so that one written with its old rank changes in place.
struct RankWrite {
  const char* id;
  int rank;
};

struct SortCase {
  const char* what;
  std::vector<RankWrite> start;
  std::vector<std::vector<RankWrite>> commits;
};

// Each commit against a sorted query: the snapshot's order is the one the database gives the
// same query read from scratch, its changes replay the previous list into it, each change has
// the kind the commit calls for, and each document shows its latest version.
TEST_P(Live, EverySnapshotOfASortedQueryIsTheResultSortedFromScratch) {
  const SortCase cases[] = {
      {"a change that keeps the place",
       {{"a", 10}, {"b", 20}, {"c", 30}},
       {{{"b", 20}}, {{"a", 10}}, {{"c", 30}}, {{"a", 11}, {"c", 29}}}},
      {"moves past neighbours, up and down",
       {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}, {"e", 50}},
       {{{"e", 15}}, {{"a", 45}}, {{"b", 5}, {"d", 55}}, {{"c", 31}, {"e", 29}}}},
      {"two neighbours change places",
       {{"a", 10}, {"b", 20}, {"c", 30}},
       {{{"a", 20}, {"b", 10}}, {{"b", 30}, {"c", 10}}}},
      {"equal ranks fall back to the name",
       {{"a", 10}, {"b", 20}, {"c", 30}},
       {{{"c", 20}}, {{"a", 20}}, {{"b", 20}, {"d", 20}}, {{"a", 10}, {"b", 20}}}},
      {"removals, moves and additions side by side in one commit",
       {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}, {"e", 50}},
       {{{"b", -1}, {"c", 20}, {"f", 25}},
        {{"a", -1}, {"d", 5}, {"g", 45}, {"e", 50}},
        {{"c", -1}, {"d", -1}, {"h", 30}, {"i", 31}}}},
      {"the ends of the list",
       {{"a", 10}, {"b", 20}, {"c", 30}},
       {{{"c", 1}}, {{"c", 99}}, {{"z", 0}, {"y", 100}}, {{"z", -1}, {"y", -1}, {"a", 100}}}},
      {"every document at once, the order turned over",
       {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}},
       {{{"a", 40}, {"b", 30}, {"c", 20}, {"d", 10}},
        {{"a", -1}, {"b", -1}, {"c", -1}, {"d", -1}, {"e", 1}}}},
      {"one leaves and another arrives with its rank",
       {{"a", 10}, {"b", 20}, {"c", 30}},
       {{{"b", -1}, {"bb", 20}}, {{"bb", -1}, {"b", 20}}}},
  };
  for (const Direction direction : {Direction::Ascending, Direction::Descending}) {
    for (const SortCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (direction == Direction::Ascending ? " (ascending)" : " (descending)"));
      const std::string collection =
          "ranked" + std::to_string(&c - cases) + (direction == Direction::Ascending ? "a" : "d");
      auto commit = [&](const std::vector<RankWrite>& writes, int round) {
        fsv1::CommitRequest req;
        for (const RankWrite& w : writes) {
          const std::string name = Name(collection + "/" + w.id);
          if (w.rank < 0) {
            req.add_writes()->set_delete_(name);
            continue;
          }
          auto* doc = req.add_writes()->mutable_update();
          doc->set_name(name);
          (*doc->mutable_fields())["rank"] = IntValue(w.rank);
          (*doc->mutable_fields())["note"] = StrValue(std::to_string(round));
        }
        ServerCommit(req);
      };
      commit(c.start, 0);
      const Query query = db_->collection(QString::fromStdString(collection)).orderBy("rank", direction);
      Recorder r;
      ListenerRegistration reg = db_->listen(query, r.onQuery(), r.onError());
      ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 1; }));
      EXPECT_EQ(Ids(r.queries[0]), Ids(Await(db_->get(query))));
      for (int round = 1; round <= static_cast<int>(c.commits.size()); ++round) {
        const std::vector<RankWrite>& writes = c.commits[static_cast<size_t>(round - 1)];
        const QStringList before = Ids(r.queries.back());
        commit(writes, round);
        ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == static_cast<size_t>(round) + 1; }))
            << "commit " << round;
        const QuerySnapshot& snap = r.queries.back();
        EXPECT_EQ(Ids(snap), Ids(Await(db_->get(query)))) << "commit " << round;
        EXPECT_EQ(Replayed(before, snap), Ids(snap)) << "commit " << round;
        std::map<QString, Type> expected;
        for (const RankWrite& w : writes) {
          const QString id = QString::fromLatin1(w.id);
          if (w.rank < 0)
            expected[id] = Type::Removed;
          else
            expected[id] = before.contains(id) ? Type::Modified : Type::Added;
        }
        std::map<QString, Type> kinds;
        for (const auto& change : snap.changes) kinds[change.document.id()] = change.type;
        EXPECT_EQ(kinds, expected) << "commit " << round;
        for (const auto& doc : snap.documents) {
          for (const RankWrite& w : writes)
            if (doc.id() == QLatin1String(w.id)) {
              EXPECT_EQ(doc.data().value("rank").toInt(), w.rank) << w.id;
              EXPECT_EQ(doc.data().value("note").toString(), QString::number(round)) << w.id;
            }
        }
      }
      EXPECT_TRUE(r.errors.empty());
    }
  }
}

}  // namespace
}  // namespace fstest

namespace fstest {
namespace {

class RecordListenAuthorization final : public vantor::cloud::AccessHook {
 public:
  grpc::Status Check(const vantor::cloud::CallInfo& call) override {
    std::lock_guard lock(mu);
    if (call.method == "Listen" && !call.request) opened.push_back(call.authorization);
    return grpc::Status::OK;
  }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mu);
    return opened;
  }
  std::mutex mu;
  std::vector<std::string> opened;
};

class ListenTokenTest : public ListenTest {
 protected:
  std::shared_ptr<vantor::cloud::AccessHook> Access() override { return hook_; }
  std::shared_ptr<RecordListenAuthorization> hook_ = std::make_shared<RecordListenAuthorization>();
};

TEST_F(ListenTokenTest, ANewTokenProviderReopensTheStreamWithoutARepeatedSnapshot) {
  ServerSet("orders/o1", Order("pending", 100));
  Recorder r;
  ListenerRegistration reg = db_->listen(Pending(), r.onQuery(), r.onError());
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 1; }));
  EXPECT_EQ(hook_->Opened(), (std::vector<std::string>{""}));

  db_->setTokenProvider([] { return QStringLiteral("id-token"); });
  ASSERT_TRUE(SpinUntil([&] { return hook_->Opened().size() == 2 && server_->ListenTargetCount() == 1; }));
  EXPECT_EQ(hook_->Opened().back(), "Bearer id-token");
  SpinFor(300);
  EXPECT_EQ(r.queries.size(), 1u);

  ServerSet("orders/o2", Order("pending", 200));
  ASSERT_TRUE(SpinUntil([&] { return r.queries.size() == 2; }));
  EXPECT_EQ(Changes(r.queries[1]), (std::vector<Change>{{Type::Added, "o2", -1, 0}}));
  EXPECT_TRUE(r.errors.empty());
}

}  // namespace
}  // namespace fstest

// One-off reads and writes of the document database client: values, set/merge/update/delete,
// field transforms, queries, batches, transactions and the failures' codes, each against our own
// local cloud and against Google's emulator alike; and what only our cloud can show (its access
// hook refusing, recording or holding calls).
#include <QDateTime>
#include <QPromise>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "support.h"

namespace fstest {
namespace {

// ---- values ----

class Documents : public ServerTest {};
INSTANTIATE_TEST_SUITE_P(Servers, Documents, kBothServers, ServerParamName);

struct ValueCase {
  const char* name;
  QVariant value;
};

TEST_P(Documents, ValuesSurviveAWriteAndARead) {
  const QVariantMap nested{{"inner", QVariantList{qint64(1), QStringLiteral("two"), true}},
                           {"deeper", QVariantMap{{"x", 1.5}}}};
  const std::vector<ValueCase> cases = {
      {"null", QVariant::fromValue(nullptr)},
      {"true", true},
      {"false", false},
      {"integer", qint64(-9007199254740993LL)},
      {"double", 3.25},
      {"text", QStringLiteral("صيدلية الشفاء")},
      {"empty_text", QString()},
      {"bytes", QByteArray("\x00\x01\xff", 3)},
      {"time", QVariant::fromValue(Timestamp{1767225600, 123456000})},
      {"point", QVariant::fromValue(GeoPoint{33.31, 44.36})},
      {"reference", QVariant::fromValue(DocumentReference(QStringLiteral("orders/o1")))},
      {"list", QVariantList{qint64(1), QStringLiteral("a"), QVariant::fromValue(nullptr)}},
      {"empty_list", QVariantList{}},
      {"map", nested},
      {"empty_map", QVariantMap{}},
  };
  QVariantMap data;
  for (const auto& c : cases) data.insert(QString::fromLatin1(c.name), c.value);
  const auto ref = db_->doc(QStringLiteral("values/v1"));
  Await(db_->set(ref, data));

  const DocumentSnapshot snap = Await(db_->get(ref));
  ASSERT_TRUE(snap.exists());
  EXPECT_EQ(snap.id(), QStringLiteral("v1"));
  for (const auto& c : cases) {
    const QVariant got = snap.data().value(QString::fromLatin1(c.name));
    EXPECT_EQ(got.metaType(), c.value.metaType()) << c.name << ": " << got.metaType().name();
    EXPECT_EQ(got, c.value) << c.name;
  }
  EXPECT_EQ(snap.get(FieldPath("map.deeper.x")), QVariant(1.5));
  EXPECT_FALSE(snap.get(FieldPath("map.missing")).isValid());
}

TEST_P(Documents, WritingALocalTimeStoresTheInstant) {
  const QDateTime when(QDate(2026, 12, 14), QTime(18, 35, 7, 123), Qt::UTC);
  const auto ref = db_->doc(QStringLiteral("values/t"));
  Await(db_->set(ref, {{"at", when}}));
  const Timestamp stored = Await(db_->get(ref)).data().value("at").value<Timestamp>();
  EXPECT_EQ(stored.toDateTime(), when);
}

TEST_P(Documents, AMissingDocumentReadsAsNotExisting) {
  const DocumentSnapshot snap = Await(db_->get(db_->doc(QStringLiteral("orders/nothing"))));
  EXPECT_FALSE(snap.exists());
  EXPECT_TRUE(snap.data().isEmpty());
  EXPECT_EQ(snap.reference().path(), QStringLiteral("orders/nothing"));
}

// ---- writes ----

TEST_P(Documents, SetMergeUpdateAndDelete) {
  const auto ref = db_->doc(QStringLiteral("pharmacists/p1"));
  Await(db_->set(ref, {{"name", "A"}, {"data", QVariantMap{{"x", 1}, {"y", 2}}}, {"gone", true}}));

  // A merge changes only what it names, nested fields included.
  Await(db_->set(ref, {{"data", QVariantMap{{"y", 3}}}, {"has_delivery", true}}, SetMode::Merge));
  QVariantMap expected{{"name", "A"},
                       {"data", QVariantMap{{"x", qint64(1)}, {"y", qint64(3)}}},
                       {"gone", true},
                       {"has_delivery", true}};
  EXPECT_EQ(Await(db_->get(ref)).data(), expected);

  // An update takes dotted paths; deleteField removes a field.
  Await(db_->update(ref, QVariantMap{{"data.x", 5}, {"gone", FieldValue::deleteField()}}));
  expected = {
      {"name", "A"}, {"data", QVariantMap{{"x", qint64(5)}, {"y", qint64(3)}}}, {"has_delivery", true}};
  EXPECT_EQ(Await(db_->get(ref)).data(), expected);

  // A field name holding a dot, by segments.
  Await(db_->updateFields(ref, FieldUpdates{{FieldPath(QStringList{"a.b"}), 7}}));
  EXPECT_EQ(Await(db_->get(ref)).data().value("a.b"), QVariant(qint64(7)));

  // Names that are not plain identifiers travel quoted in field masks.
  Await(db_->set(ref, {{"counts", QVariantMap{{QStringLiteral("واسط"), 4}, {"a-b", 1}}}}, SetMode::Merge));
  Await(db_->set(ref, {{"counts", QVariantMap{{QStringLiteral("بغداد"), 2}}}}, SetMode::Merge));
  Await(db_->update(ref, {{QStringLiteral("counts.واسط"), 5}}));
  EXPECT_EQ(
      Await(db_->get(ref)).data().value("counts"),
      QVariant(QVariantMap{
          {QStringLiteral("واسط"), qint64(5)}, {QStringLiteral("بغداد"), qint64(2)}, {"a-b", qint64(1)}}));

  // An overwrite replaces the whole document.
  Await(db_->set(ref, {{"only", 1}}));
  EXPECT_EQ(Await(db_->get(ref)).data(), (QVariantMap{{"only", qint64(1)}}));

  Await(db_->remove(ref));
  EXPECT_FALSE(Await(db_->get(ref)).exists());
}

TEST_P(Documents, ArrayUnionAddsOnceAndServerTimestampIsTheServersTime) {
  const auto ref = db_->doc(QStringLiteral("orders/o1"));
  Await(db_->set(ref, {{"status", "pending"}, {"ignored_by", QVariantList{"p0"}}}));
  Await(db_->update(ref, {{"ignored_by", FieldValue::arrayUnion({"p1"})}}));
  Await(db_->update(ref, {{"ignored_by", FieldValue::arrayUnion({"p1", "p2"})}}));
  // On a field that does not exist yet, the union is the elements.
  Await(db_->update(ref, {{"hidden_completed_for", FieldValue::arrayUnion({"p1"})}}));

  const qint64 before = QDateTime::currentSecsSinceEpoch();
  Await(db_->update(
      ref, {{"read_at", FieldValue::serverTimestamp()}, {"nested.at", FieldValue::serverTimestamp()}}));
  const qint64 after = QDateTime::currentSecsSinceEpoch();

  const QVariantMap data = Await(db_->get(ref)).data();
  EXPECT_EQ(data.value("ignored_by"), QVariant(QVariantList{"p0", "p1", "p2"}));
  EXPECT_EQ(data.value("hidden_completed_for"), QVariant(QVariantList{"p1"}));
  for (const QVariant& v : {data.value("read_at"), data.value("nested").toMap().value("at")}) {
    ASSERT_EQ(v.metaType(), QMetaType::fromType<Timestamp>());
    EXPECT_GE(v.value<Timestamp>().seconds, before - 1);
    EXPECT_LE(v.value<Timestamp>().seconds, after + 1);
  }
  // A set may carry sentinels too.
  const auto created = db_->doc(QStringLiteral("orders/o2"));
  Await(db_->set(created,
                 {{"at", FieldValue::serverTimestamp()}, {"ids", FieldValue::arrayUnion({"a", "a"})}}));
  const QVariantMap second = Await(db_->get(created)).data();
  EXPECT_EQ(second.value("at").metaType(), QMetaType::fromType<Timestamp>());
  EXPECT_EQ(second.value("ids"), QVariant(QVariantList{"a"}));
}

// ---- failures ----

QFuture<void> asVoid(QFuture<DocumentSnapshot> f) {
  return f.then([](DocumentSnapshot) {});
}
QFuture<void> asVoid(QFuture<QuerySnapshot> f) {
  return f.then([](QuerySnapshot) {});
}

// The failures a database gives whatever its rules: each carries its code and a message.
struct FailureCase {
  const char* name;
  std::function<QFuture<void>()> run;
  const char* code;
};

void ExpectFailures(const std::vector<FailureCase>& cases) {
  for (const auto& c : cases) {
    QFuture<void> f = c.run();
    try {
      Await(f);
      ADD_FAILURE() << c.name << ": succeeded";
    } catch (const FirestoreException& e) {
      EXPECT_EQ(e.code(), QString::fromLatin1(c.code)) << c.name << ": " << e.what();
      EXPECT_FALSE(e.message().isEmpty()) << c.name;
    }
  }
}

TEST_P(Documents, EachFailureCarriesTheDatabasesCode) {
  const auto missing = db_->doc(QStringLiteral("orders/none"));
  QVariantList many;
  for (int i = 0; i < 31; ++i) many << i;
  ExpectFailures({
      {"update of a missing document",
       [&] {
         return db_->update(missing, {{"status", "dispensed"}});
       },
       code::kNotFound},
      {"odd document path",
       [&] {
         return db_->set(db_->doc(QStringLiteral("orders")), {{"a", 1}});
       },
       code::kInvalidArgument},
      {"empty segment", [&] { return asVoid(db_->get(db_->doc(QStringLiteral("orders//x")))); },
       code::kInvalidArgument},
      {"empty 'in' list", [&] { return asVoid(db_->get(db_->collection("orders").whereIn("status", {}))); },
       code::kInvalidArgument},
      {"'in' with 31 values",
       [&] { return asVoid(db_->get(db_->collection("orders").whereIn("status", many))); },
       code::kInvalidArgument},
      {"delete sentinel in an overwrite",
       [&] {
         return db_->set(missing, {{"a", FieldValue::deleteField()}});
       },
       code::kInvalidArgument},
      {"sentinel inside an array",
       [&] {
         return db_->set(missing, {{"a", QVariantList{FieldValue::serverTimestamp()}}});
       },
       code::kInvalidArgument},
      {"unsupported value",
       [&] {
         return db_->set(missing, {{"a", QVariant::fromValue(QObjectList{})}});
       },
       code::kInvalidArgument},
  });
  EXPECT_FALSE(Await(db_->get(missing)).exists());
}

class DenySecrets final : public vantor::cloud::AccessHook {
 public:
  grpc::Status Check(const vantor::cloud::CallInfo& call) override {
    if (call.method == "Commit" || call.method == "BatchGetDocuments" || call.method == "RunQuery" ||
        call.method == "GetDocument" || call.method == "Listen") {
      if (call.request && call.request->ShortDebugString().find("secret") != std::string::npos)
        return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "Missing or insufficient permissions.");
    }
    return grpc::Status::OK;
  }
};

class FailureTest : public ClientTest {
 protected:
  std::shared_ptr<vantor::cloud::AccessHook> Access() override { return std::make_shared<DenySecrets>(); }
};

TEST_F(FailureTest, RefusalsCarryPermissionDenied) {
  ExpectFailures({
      {"read refused", [&] { return asVoid(db_->get(db_->doc(QStringLiteral("secret/x")))); },
       code::kPermissionDenied},
      {"write refused",
       [&] {
         return db_->set(db_->doc(QStringLiteral("secret/x")), {{"a", 1}});
       },
       code::kPermissionDenied},
      {"query refused", [&] { return asVoid(db_->get(db_->collection(QStringLiteral("secret")))); },
       code::kPermissionDenied},
  });
}

TEST(ClientUnavailable, ACallToNoServerFailsAsUnavailable) {
  // A port that was free a moment ago and that nothing listens on now.
  int port = 0;
  {
    vantor::cloud::Server probe;
    const auto dir = TempDir();
    port = probe.Start("127.0.0.1", 0, dir.string());
    probe.Stop();
    std::filesystem::remove_all(dir);
  }
  auto db = MakeClient(port);
  const QString code = FailureCode(db->get(db->doc(QStringLiteral("orders/o1"))));
  EXPECT_TRUE(code == QLatin1String(code::kUnavailable) || code == QLatin1String(code::kDeadlineExceeded))
      << code.toStdString();
}

TEST(Endpoint, OnlyLoopbackHostsGoWithoutTls) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1:47080", true},
      {"127.8.9.10:1", true},
      {"localhost:47080", true},
      {"[::1]:47080", true},
      {"::1", true},
      {"firestore.googleapis.com:443", false},
      {"10.0.0.1:47080", false},
      {"localhost.example.com:1", false},
      {"[2001:db8::1]:443", false},
  };
  for (const auto& [endpoint, loopback] : cases)
    EXPECT_EQ(isLoopbackEndpoint(endpoint), loopback) << endpoint;
}

// ---- the identity token ----

class RecordAuthorization final : public vantor::cloud::AccessHook {
 public:
  grpc::Status Check(const vantor::cloud::CallInfo& call) override {
    std::lock_guard lock(mu);
    seen.push_back(call.authorization);
    return grpc::Status::OK;
  }
  std::mutex mu;
  std::vector<std::string> seen;
};

class TokenTest : public ClientTest {
 protected:
  std::shared_ptr<vantor::cloud::AccessHook> Access() override { return hook_; }
  std::shared_ptr<RecordAuthorization> hook_ = std::make_shared<RecordAuthorization>();
  std::string Last() {
    std::lock_guard lock(hook_->mu);
    return hook_->seen.empty() ? "<none>" : hook_->seen.back();
  }
};

TEST_F(TokenTest, TheCurrentTokenIsSentAsBearerAndNoneSendsNothing) {
  const auto ref = db_->doc(QStringLiteral("orders/o1"));
  Await(db_->get(ref));
  EXPECT_EQ(Last(), "");

  QString token = QStringLiteral("first");
  db_->setTokenProvider([&] { return token; });
  Await(db_->get(ref));
  EXPECT_EQ(Last(), "Bearer first");
  token = QStringLiteral("second");  // a refreshed token is picked up by the next call
  Await(db_->set(ref, {{"a", 1}}));
  EXPECT_EQ(Last(), "Bearer second");
  token.clear();
  Await(db_->get(ref));
  EXPECT_EQ(Last(), "");
}

// ---- queries ----

class Queries : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    struct Order {
      const char* id;
      const char* status;
      const char* governorate;
      int created;
      bool opaque;
    };
    const Order orders[] = {
        {"o1", "pending", "واسط", 100, true},  {"o2", "pending", "الكل", 300, true},
        {"o3", "pending", "بغداد", 200, true}, {"o4", "dispensed", "واسط", 400, true},
        {"o5", "pending", "واسط", 500, false}, {"o6", "selected_by_patient", "واسط", 600, true},
    };
    WriteBatch batch;
    for (const auto& o : orders)
      batch.set(db_->doc(QStringLiteral("orders/%1").arg(o.id)),
                {{"status", o.status},
                 {"order_governorate", QString::fromUtf8(o.governorate)},
                 {"created_at", QVariant::fromValue(Timestamp{o.created, 0})},
                 {"opaque_order_id", o.opaque},
                 {"selected_pharmacy_id", o.created >= 400 ? "p1" : ""}});
    // One without created_at: ordering by it leaves it out.
    batch.set(
        db_->doc(QStringLiteral("orders/o7")),
        {{"status", "pending"}, {"opaque_order_id", true}, {"order_governorate", QStringLiteral("واسط")}});
    Await(db_->commit(batch));
  }
};
INSTANTIATE_TEST_SUITE_P(Servers, Queries, kBothServers, ServerParamName);

TEST_P(Queries, FiltersOrderAndLimit) {
  const auto orders = db_->collection(QStringLiteral("orders"));
  struct Case {
    const char* name;
    Query query;
    QStringList ids;
  };
  const std::vector<Case> cases = {
      {"equality", orders.whereEqualTo("status", "dispensed"), {"o4"}},
      {"two equalities",
       orders.whereEqualTo("status", "pending").whereEqualTo("opaque_order_id", false),
       {"o5"}},
      {"in, newest first",
       orders.whereIn("status", {"dispensed", "selected_by_patient"})
           .orderBy("created_at", Direction::Descending),
       {"o6", "o4"}},
      {"the request feed",
       orders.whereEqualTo("status", "pending")
           .whereEqualTo("opaque_order_id", true)
           .whereIn("order_governorate", {QStringLiteral("واسط"), QStringLiteral("الكل")})
           .orderBy("created_at", Direction::Descending),
       {"o2", "o1"}},
      {"ascending", orders.orderBy("created_at"), {"o1", "o3", "o2", "o4", "o5", "o6"}},
      {"limit", orders.orderBy("created_at", Direction::Descending).limit(2), {"o6", "o5"}},
      {"greater than",
       orders.where("created_at", FilterOp::GreaterThan, QVariant::fromValue(Timestamp{400, 0})),
       {"o5", "o6"}},
      {"by identifier",
       orders.where(FieldPath::documentId(), FilterOp::In, QVariantList{"o3", "o7"}),
       {"o3", "o7"}},
      {"nothing", orders.whereEqualTo("status", "no_show"), {}},
      {"equal to an empty text",
       orders.whereEqualTo("selected_pharmacy_id", "").orderBy("created_at"),
       {"o1", "o3", "o2"}},
  };
  for (const auto& c : cases) {
    const QuerySnapshot snap = Await(db_->get(c.query));
    EXPECT_EQ(Ids(snap), c.ids) << c.name;
    ASSERT_EQ(snap.changes.size(), snap.documents.size()) << c.name;
    for (int i = 0; i < snap.changes.size(); ++i) {
      EXPECT_EQ(snap.changes[i].type, DocumentChange::Type::Added);
      EXPECT_EQ(snap.changes[i].newIndex, i);
    }
  }
}

TEST_P(Queries, SubCollectionsAreQueriedBelowTheirDocument) {
  Await(db_->set(db_->doc(QStringLiteral("consultations/c1/messages/m2")), {{"created_at", 2}}));
  Await(db_->set(db_->doc(QStringLiteral("consultations/c1/messages/m1")), {{"created_at", 1}}));
  Await(db_->set(db_->doc(QStringLiteral("consultations/c2/messages/m3")), {{"created_at", 0}}));
  const auto messages = db_->doc(QStringLiteral("consultations/c1")).collection(QStringLiteral("messages"));
  EXPECT_EQ(Ids(Await(db_->get(messages.orderBy("created_at")))), (QStringList{"m1", "m2"}));
}

// ---- batches ----

class Batches : public ServerTest {};
INSTANTIATE_TEST_SUITE_P(Servers, Batches, kBothServers, ServerParamName);

TEST_P(Batches, ABatchOf500IsWrittenAndOneOf501IsRefusedWhole) {
  WriteBatch full;
  for (int i = 0; i < WriteBatch::kMaxWrites; ++i)
    full.update(db_->doc(QStringLiteral("events/e%1").arg(i)), {{"read", true}});
  // Updates need their documents: create them first, in one batch of sets.
  WriteBatch create;
  for (int i = 0; i < WriteBatch::kMaxWrites + 1; ++i)
    create.set(db_->doc(QStringLiteral("events/e%1").arg(i)), {{"read", false}, {"pharmacy_id", "p1"}});
  EXPECT_EQ(FailureCode(db_->commit(create)), QString::fromLatin1(code::kInvalidArgument));
  EXPECT_EQ(Await(db_->get(db_->collection(QStringLiteral("events")))).size(), 0);

  WriteBatch first;
  for (int i = 0; i < WriteBatch::kMaxWrites; ++i)
    first.set(db_->doc(QStringLiteral("events/e%1").arg(i)), {{"read", false}, {"pharmacy_id", "p1"}});
  Await(db_->commit(first));
  Await(db_->commit(full));
  const auto unread = db_->collection(QStringLiteral("events")).whereEqualTo("read", false);
  EXPECT_EQ(Await(db_->get(unread)).size(), 0);
  EXPECT_EQ(Await(db_->get(db_->collection(QStringLiteral("events")))).size(), WriteBatch::kMaxWrites);
}

TEST_P(Batches, ABatchIsAllOrNothing) {
  const auto a = db_->doc(QStringLiteral("orders/a"));
  Await(db_->set(a, {{"status", "pending"}}));
  WriteBatch batch;
  batch.update(a, {{"status", "dispensed"}})
      .set(db_->doc(QStringLiteral("orders/b")), {{"status", "pending"}})
      .update(db_->doc(QStringLiteral("orders/missing")), {{"status", "dispensed"}});
  EXPECT_EQ(FailureCode(db_->commit(batch)), QString::fromLatin1(code::kNotFound));
  EXPECT_EQ(Await(db_->get(a)).data().value("status"), QVariant("pending"));
  EXPECT_FALSE(Await(db_->get(db_->doc(QStringLiteral("orders/b")))).exists());

  // An empty batch commits.
  Await(db_->commit(WriteBatch()));
}

// ---- transactions ----

class Transactions : public ServerTest {};
INSTANTIATE_TEST_SUITE_P(Servers, Transactions, kBothServers, ServerParamName);

// Another client writes a document that a transaction has read, before the transaction commits.
// The two servers settle it in the two ways Firestore allows: ours, optimistically, takes the
// write and aborts the transaction's commit, which the client runs again on what it then reads;
// Google's, pessimistically (Firestore's default concurrency mode), holds the write until the
// transaction has committed. Either way, neither write is lost.
TEST_P(Transactions, AWriteFromElsewhereDuringATransactionIsNeverLost) {
  const auto ref = db_->doc(QStringLiteral("orders/o1"));
  Await(db_->set(ref,
                 {{"status", "delivery_cancellation_requested"}, {"selected_pharmacy_id", "p1"}, {"n", 0}}));
  int attempts = 0;
  std::future<grpc::Status> elsewhere;
  const std::string name = Name("orders/o1");
  Await(db_->runTransaction([&](Transaction& t) -> QCoro::Task<> {
    ++attempts;
    const DocumentSnapshot snap = co_await t.get(ref);
    if (attempts == 1) {
      elsewhere = std::async(std::launch::async, [this, name] {
        fsv1::CommitRequest request;
        auto* doc = request.add_writes()->mutable_update();
        doc->set_name(name);
        (*doc->mutable_fields())["status"] = StrValue("delivery_cancellation_requested");
        (*doc->mutable_fields())["selected_pharmacy_id"] = StrValue("p1");
        (*doc->mutable_fields())["n"] = IntValue(10);
        return server_->Commit(std::move(request));
      });
      // The write reaches the server before the transaction commits (ours takes it at once;
      // Google's keeps it waiting on the transaction's lock).
      if (!OnGoogle()) elsewhere.wait();
      SpinFor(200);
    }
    if (snap.data().value("status") == QVariant("delivery_cancellation_requested"))
      t.update(ref, {{"status", "canceled_by_patient"}, {"n", snap.data().value("n").toLongLong() + 1}});
  }));
  ASSERT_TRUE(elsewhere.valid());
  const grpc::Status written = elsewhere.get();
  EXPECT_TRUE(written.ok()) << written.error_message();
  const QVariantMap data = Await(db_->get(ref)).data();
  if (OnGoogle()) {
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(data.value("status"), QVariant("delivery_cancellation_requested"));  // written after
    EXPECT_EQ(data.value("n"), QVariant(qint64(10)));
  } else {
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(data.value("status"), QVariant("canceled_by_patient"));
    EXPECT_EQ(data.value("n"), QVariant(qint64(11)));  // computed from what the second attempt read
  }
}

// Two transactions of this client count on one document, each reading it before either commits:
// at least one of them must be aborted and run again, so that both counts land. Ours aborts the
// second commit only; Google's, whose reads hold locks, may abort both of the deadlocked pair,
// and it is the client's spread pauses between attempts that let them part.
TEST_P(Transactions, TwoTransactionsCountingOnOneDocumentBothCount) {
  const auto ref = db_->doc(QStringLiteral("counters/c"));
  Await(db_->set(ref, {{"n", 0}}));
  int attempts = 0;
  int readFirst = 0;
  QPromise<void> bothRead;
  bothRead.start();
  const QFuture<void> bothReadFuture = bothRead.future();
  auto increment = [&](Transaction& t) -> QCoro::Task<> {
    const bool first = ++attempts <= 2;
    const DocumentSnapshot snap = co_await t.get(ref);
    if (first) {
      // Both have read before either writes.
      if (++readFirst == 2) bothRead.finish();
      co_await QFuture<void>(bothReadFuture);
    }
    t.set(ref, {{"n", snap.data().value("n").toLongLong() + 1}});
  };
  QFuture<void> a = db_->runTransaction(increment);
  QFuture<void> b = db_->runTransaction(increment);
  EXPECT_EQ(FailureCode(a), QString());
  EXPECT_EQ(FailureCode(b), QString());
  if (OnGoogle())
    EXPECT_GE(attempts, 3);
  else
    EXPECT_EQ(attempts, 3);
  EXPECT_EQ(Await(db_->get(ref)).data().value("n"), QVariant(qint64(2)));
}

TEST_P(Transactions, AFailureInsideEndsItWithoutWritingOrRetrying) {
  const auto ref = db_->doc(QStringLiteral("orders/o1"));
  Await(db_->set(ref, {{"status", "dispensed"}}));
  int attempts = 0;
  const QString code = FailureCode(db_->runTransaction([&](Transaction& t) -> QCoro::Task<> {
    ++attempts;
    const DocumentSnapshot snap = co_await t.get(ref);
    t.update(ref, {{"status", "canceled_by_patient"}});
    if (snap.data().value("status") != QVariant("delivery_cancellation_requested"))
      throw FirestoreException(code::kFailedPrecondition, QStringLiteral("not awaiting cancellation"));
  }));
  EXPECT_EQ(code, QString::fromLatin1(code::kFailedPrecondition));
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(Await(db_->get(ref)).data().value("status"), QVariant("dispensed"));
  // The transaction was let go of: another client's write is not kept waiting for it (Google's
  // emulator locks what a transaction read until it ends, and refuses the write once its wait
  // runs out).
  ServerSet("orders/o1", {{"status", StrValue("dispensed")}, {"by", StrValue("elsewhere")}});
  EXPECT_EQ(Await(db_->get(ref)).data().value("by"), QVariant("elsewhere"));

  // Reads come before writes.
  const QString late = FailureCode(db_->runTransaction([&](Transaction& t) -> QCoro::Task<> {
    t.set(ref, {{"status", "x"}});
    co_await t.get(ref);
  }));
  EXPECT_EQ(late, QString::fromLatin1(code::kInvalidArgument));
  EXPECT_EQ(Await(db_->get(ref)).data().value("status"), QVariant("dispensed"));
}

TEST_P(Transactions, AMissingDocumentIsReadAsNotExistingAndCanBeCreated) {
  const auto ref = db_->doc(QStringLiteral("orders/new"));
  Await(db_->runTransaction([&](Transaction& t) -> QCoro::Task<> {
    const DocumentSnapshot snap = co_await t.get(ref);
    EXPECT_FALSE(snap.exists());
    t.set(ref, {{"status", "pending"}});
  }));
  EXPECT_EQ(Await(db_->get(ref)).data().value("status"), QVariant("pending"));
}

// Our cloud settles contention optimistically: a write from elsewhere between a transaction's
// read and its commit aborts the commit, every time. (Google's emulator holds such a write until
// the transaction ends instead, so this cannot happen there.)
class OptimisticTransactionTest : public ClientTest {};

TEST_F(OptimisticTransactionTest, EveryAttemptAbortedEndsAsAborted) {
  const auto ref = db_->doc(QStringLiteral("counters/c"));
  Await(db_->set(ref, {{"n", 0}}));
  int attempts = 0;
  const QString code = FailureCode(db_->runTransaction(
      [&](Transaction& t) -> QCoro::Task<> {
        ++attempts;
        const DocumentSnapshot snap = co_await t.get(ref);
        ServerSet("counters/c", {{"n", IntValue(100 + attempts)}});
        t.set(ref, {{"n", snap.data().value("n").toLongLong() + 1}});
      },
      3));
  EXPECT_EQ(code, QString::fromLatin1(code::kAborted));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(Await(db_->get(ref)).data().value("n"), QVariant(qint64(103)));
}

TEST_P(Documents, ResultsArriveOnTheUiThread) {
  bool onUi = false;
  auto f =
      db_->get(db_->doc(QStringLiteral("orders/o1"))).then([&](DocumentSnapshot) { onUi = OnUiThread(); });
  Await(f);
  EXPECT_TRUE(onUi);
}

// ---- closing with calls in flight ----

// Holds every call of the named methods at the server until released, so that the client sees
// them in flight for as long as the test wants.
class HoldCalls final : public vantor::cloud::AccessHook {
 public:
  explicit HoldCalls(std::set<std::string> methods) : methods_(std::move(methods)) {}
  grpc::Status Check(const vantor::cloud::CallInfo& call) override {
    std::unique_lock lock(mu_);
    if (!methods_.count(std::string(call.method))) return grpc::Status::OK;
    const int round = round_;
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= round; });
    return grpc::Status::OK;
  }
  int Held() {
    std::lock_guard lock(mu_);
    return held_;
  }
  // Lets every call held so far go; later calls are held again.
  void ReleaseAll() {
    std::lock_guard lock(mu_);
    released_ = round_++;
    held_ = 0;
    changed_.notify_all();
  }

 private:
  std::set<std::string> methods_;
  std::mutex mu_;
  std::condition_variable changed_;
  int round_ = 0;
  int released_ = -1;
  int held_ = 0;
};

class ClosingTest : public ClientTest {
 protected:
  std::shared_ptr<vantor::cloud::AccessHook> Access() override { return hook_; }
  void TearDown() override {
    hook_->ReleaseAll();
    ClientTest::TearDown();
  }
  std::shared_ptr<HoldCalls> hook_ = std::make_shared<HoldCalls>(
      std::set<std::string>{"BatchGetDocuments", "RunQuery", "Commit", "BeginTransaction", "Listen"});
};

// The client goes away while the server still holds its calls, with the UI thread's queue still
// running or already gone (as at the program's exit, where what the client posts is dropped on
// the posting thread): it must neither wait for the server nor leave a future unfinished, and
// no listener hears more.
TEST_F(ClosingTest, TheClientClosesWhileItsCallsAreHeldByTheServer) {
  struct Case {
    const char* what;
    int calls;  // held at the server before the client goes
  };
  const Case cases[] = {
      {"a document read", 1}, {"a query read", 1},           {"a write", 1},
      {"a transaction", 1},   {"live queries and reads", 3},
  };
  for (const bool queueGone : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (queueGone ? ", the UI queue gone" : ", the UI queue running"));
      auto exiting = std::make_shared<std::atomic<bool>>(false);
      ClientOptions options;
      options.endpoint = "127.0.0.1:" + std::to_string(port_);
      options.projectId = kProject;
      options.callTimeout = std::chrono::milliseconds(5000);
      options.poster = [exiting, post = UiPoster()](std::function<void()> task) {
        if (!*exiting) post(std::move(task));
      };
      std::unique_ptr<Firestore> db = createGrpcFirestore(std::move(options));
      const std::string what = c.what;
      std::vector<QFuture<void>> pending;
      int heard = 0;
      std::vector<ListenerRegistration> listeners;
      const auto ref = db->doc(QStringLiteral("orders/o1"));
      const auto query = db->collection(QStringLiteral("orders"));
      auto discard = [](auto future) { return future.then([](auto) {}); };
      if (what == "a document read") pending.push_back(discard(db->get(ref)));
      if (what == "a query read") pending.push_back(discard(db->get(query)));
      if (what == "a write") pending.push_back(db->set(ref, {{"a", 1}}));
      if (what == "a transaction")
        pending.push_back(db->runTransaction([ref](Transaction& t) -> QCoro::Task<> {
          co_await t.get(ref);
          t.set(ref, {{"a", 2}});
        }));
      if (what == "live queries and reads") {
        listeners.push_back(db->listen(
            query, [&](const QuerySnapshot&) { ++heard; }, [&](const FirestoreException&) { ++heard; }));
        listeners.push_back(db->listen(
            ref, [&](const DocumentSnapshot&) { ++heard; }, [&](const FirestoreException&) { ++heard; }));
        pending.push_back(discard(db->get(ref)));
        pending.push_back(discard(db->get(query)));
      }
      ASSERT_TRUE(SpinUntil([&] { return hook_->Held() >= c.calls; })) << "the server did not get the calls";
      *exiting = queueGone;
      db.reset();  // returns only once gRPC let go of every call: it hangs if a call is never let go
      for (auto& future : pending) EXPECT_EQ(FailureCode(future), QString::fromLatin1(code::kCancelled));
      hook_->ReleaseAll();
      SpinFor(100);
      EXPECT_EQ(heard, 0);
    }
  }
}

}  // namespace
}  // namespace fstest

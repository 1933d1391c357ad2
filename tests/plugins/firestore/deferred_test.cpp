// The database as the plug-in publishes it: the client is made at the first read, write or
// listener, once, and takes the token provider and refresher set before; a client that cannot be
// made leaves a database whose calls and listeners fail with "unavailable".
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <vector>

#include "deferred_firestore.h"

namespace {

using namespace vantor::firestore;

// A client that answers every read with a missing document and remembers what it was given.
class RecordingClient final : public Firestore {
 public:
  struct Record {
    int reads = 0;
    int listeners = 0;
    QString token;
    bool refresherSet = false;
  };
  explicit RecordingClient(Record& record) : record_(record) {}

  void setTokenProvider(TokenProvider provider) override { record_.token = provider(); }
  void setTokenRefresher(TokenRefresher refresher) override { record_.refresherSet = bool(refresher); }
  QFuture<DocumentSnapshot> get(const DocumentReference& ref) override {
    ++record_.reads;
    return QtFuture::makeReadyFuture(DocumentSnapshot(ref, false, {}));
  }
  QFuture<QuerySnapshot> get(const Query&) override { return QtFuture::makeReadyFuture(QuerySnapshot{}); }
  QFuture<void> set(const DocumentReference&, const QVariantMap&, SetMode) override { return ready(); }
  QFuture<void> update(const DocumentReference&, const QVariantMap&) override { return ready(); }
  QFuture<void> updateFields(const DocumentReference&, const FieldUpdates&) override { return ready(); }
  QFuture<void> remove(const DocumentReference&) override { return ready(); }
  QFuture<void> commit(const WriteBatch&) override { return ready(); }
  QFuture<void> runTransaction(TransactionFunction, int) override { return ready(); }
  ListenerRegistration listen(const DocumentReference&, DocumentListener, ErrorListener) override {
    ++record_.listeners;
    return ListenerRegistration([] {});
  }
  ListenerRegistration listen(const Query&, QueryListener, ErrorListener) override {
    ++record_.listeners;
    return ListenerRegistration([] {});
  }

 private:
  static QFuture<void> ready() { return QtFuture::makeReadyFuture(); }
  Record& record_;
};

// Tasks posted to the "UI thread", run when the test says.
struct PostedTasks {
  std::vector<std::function<void()>> tasks;
  DeferredFirestore::Poster poster() {
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  void runAll() {
    for (auto& task : std::exchange(tasks, {})) task();
  }
};

QString failureCode(QFuture<void> future) {
  try {
    future.waitForFinished();
  } catch (const FirestoreException& failure) {
    return failure.code();
  }
  return {};
}

TEST(DeferredFirestore, TheClientIsMadeAtTheFirstUseOnceAndTakesTheTokenSetBefore) {
  RecordingClient::Record record;
  int made = 0;
  PostedTasks posted;
  DeferredFirestore database(
      [&] {
        ++made;
        return std::make_unique<RecordingClient>(record);
      },
      posted.poster());
  database.setTokenProvider([] { return QStringLiteral("token-1"); });
  database.setTokenRefresher([](bool) { return QtFuture::makeReadyFuture(QStringLiteral("token-1")); });
  EXPECT_EQ(made, 0) << "setting the token is no use of the database";

  const DocumentSnapshot first = database.get(database.doc(QStringLiteral("app_stats/public"))).result();
  EXPECT_FALSE(first.exists());
  EXPECT_EQ(made, 1);
  EXPECT_EQ(record.token, QStringLiteral("token-1"));
  EXPECT_TRUE(record.refresherSet);

  ListenerRegistration listener =
      database.listen(database.collection(QStringLiteral("orders")), [](const QuerySnapshot&) {}, {});
  database.get(database.doc(QStringLiteral("app_stats/public"))).waitForFinished();
  // A token set once the client is made reaches it straight away.
  database.setTokenProvider([] { return QStringLiteral("token-2"); });
  EXPECT_EQ(made, 1);
  EXPECT_EQ(record.reads, 2);
  EXPECT_EQ(record.listeners, 1);
  EXPECT_EQ(record.token, QStringLiteral("token-2"));
}

TEST(DeferredFirestore, AClientThatCannotBeMadeLeavesADatabaseThatIsUnavailable) {
  int attempts = 0;
  PostedTasks posted;
  DeferredFirestore database(
      [&]() -> std::unique_ptr<Firestore> {
        ++attempts;
        throw FirestoreException(QStringLiteral("unavailable"), QStringLiteral("no such library"));
      },
      posted.poster());
  const DocumentReference ref = database.doc(QStringLiteral("pharmacists/p1"));

  EXPECT_EQ(failureCode(database.set(ref, {{QStringLiteral("a"), 1}}, SetMode::Merge)),
            QStringLiteral("unavailable"));
  EXPECT_EQ(failureCode(database.commit(WriteBatch().remove(ref))), QStringLiteral("unavailable"));
  EXPECT_THROW(database.get(ref).result(), FirestoreException);

  // Listeners hear of it after `listen` has returned, and not once removed.
  QStringList heard;
  ListenerRegistration kept = database.listen(
      ref, [](const DocumentSnapshot&) {}, [&](const FirestoreException& e) { heard << "kept " + e.code(); });
  ListenerRegistration removed = database.listen(
      database.collection(QStringLiteral("orders")), [](const QuerySnapshot&) {},
      [&](const FirestoreException& e) { heard << "removed " + e.code(); });
  EXPECT_TRUE(heard.isEmpty());
  removed.remove();
  posted.runAll();
  EXPECT_EQ(heard, QStringList{QStringLiteral("kept unavailable")});
  EXPECT_EQ(attempts, 1) << "a failed load is not tried again on every call";
}

}  // namespace

// The document database as the module sees it: references by path, Qt-typed values, reads,
// writes, batches, transactions and live snapshots. The module obtains one `Firestore` from the
// engine under the plug-in name "cloud_firestore"; it never sees the client behind it.
//
// Asynchronous results are QFuture<T>. Every future is fulfilled on the UI thread, and every
// snapshot and listener error is delivered there too, so a coroutine can simply
// `co_await` a future (QCoro) and carry on touching its screen's state. A failure is stored in
// the future as a FirestoreException, which `co_await` (or QFuture::result()) throws.
//
// Values are QVariant:
//   null                std::nullptr_t (QVariant::fromValue(nullptr)); an invalid QVariant is
//                       written as null too
//   Boolean             bool
//   integer             qint64 (any integral type is accepted when writing)
//   double              double
//   text                QString
//   bytes               QByteArray
//   time stamp          Timestamp (a QDateTime is accepted when writing)
//   geographic point    GeoPoint
//   reference           DocumentReference
//   array               QVariantList (a QStringList is accepted when writing)
//   map                 QVariantMap
// plus, in writes only, the sentinels of FieldValue.
#pragma once

#include <QByteArray>
#include <QException>
#include <QFuture>
#include <QList>
#include <QMetaType>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <utility>
#include <vector>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "vantor/firestore/timestamp.h"

namespace vantor::firestore {

// ---- errors ----

// The codes a failure carries, as the database names them (lower case, hyphenated).
namespace code {
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kUnknown = "unknown";
inline constexpr const char* kInvalidArgument = "invalid-argument";
inline constexpr const char* kDeadlineExceeded = "deadline-exceeded";
inline constexpr const char* kNotFound = "not-found";
inline constexpr const char* kAlreadyExists = "already-exists";
inline constexpr const char* kPermissionDenied = "permission-denied";
inline constexpr const char* kResourceExhausted = "resource-exhausted";
inline constexpr const char* kFailedPrecondition = "failed-precondition";
inline constexpr const char* kAborted = "aborted";
inline constexpr const char* kOutOfRange = "out-of-range";
inline constexpr const char* kUnimplemented = "unimplemented";
inline constexpr const char* kInternal = "internal";
inline constexpr const char* kUnavailable = "unavailable";
inline constexpr const char* kDataLoss = "data-loss";
inline constexpr const char* kUnauthenticated = "unauthenticated";
}  // namespace code

class FirestoreException : public QException {
 public:
  FirestoreException(QString code, QString message)
      : code_(std::move(code)),
        message_(std::move(message)),
        what_(QStringLiteral("[cloud_firestore/%1] %2").arg(code_, message_).toUtf8()) {}

  // "permission-denied", "not-found", "aborted", "unavailable", ...
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const char* what() const noexcept override { return what_.constData(); }

  void raise() const override { throw *this; }
  FirestoreException* clone() const override { return new FirestoreException(*this); }

 private:
  QString code_;
  QString message_;
  QByteArray what_;
};

// ---- values ----

struct GeoPoint {
  double latitude = 0;
  double longitude = 0;
  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

// A field's place in a document: its names from the outside in. A dotted text names nested
// fields ("selected_pharmacy_data.name"); build from segments when a name holds a dot.
class FieldPath {
 public:
  FieldPath(QStringList segments) : segments_(std::move(segments)) {}
  FieldPath(const QString& dotted) : segments_(dotted.split(QLatin1Char('.'))) {}
  FieldPath(const char* dotted) : FieldPath(QString::fromUtf8(dotted)) {}

  // The document's own identifier, for ordering and filtering by it.
  static FieldPath documentId() { return FieldPath(QStringList{QStringLiteral("__name__")}); }

  const QStringList& segments() const { return segments_; }
  bool isDocumentId() const {
    return segments_.size() == 1 && segments_.front() == QLatin1String("__name__");
  }
  QString toString() const { return segments_.join(QLatin1Char('.')); }
  friend bool operator==(const FieldPath&, const FieldPath&) = default;

 private:
  QStringList segments_;
};

class CollectionReference;

// A document by its path from the root ("orders/o1/private/contact").
class DocumentReference {
 public:
  DocumentReference() = default;
  explicit DocumentReference(QString path) : path_(std::move(path)) {}

  const QString& path() const { return path_; }
  QString id() const { return path_.section(QLatin1Char('/'), -1); }
  // Whether the path names a document: an even number of non-empty segments.
  bool isValid() const {
    const QStringList parts = path_.split(QLatin1Char('/'));
    if (path_.isEmpty() || parts.size() % 2 != 0) return false;
    for (const QString& p : parts)
      if (p.isEmpty()) return false;
    return true;
  }
  inline CollectionReference parent() const;
  inline CollectionReference collection(const QString& id) const;
  friend bool operator==(const DocumentReference&, const DocumentReference&) = default;

 private:
  QString path_;
};

// Write-only markers, put in place of a value.
struct FieldValue {
  enum class Kind { ServerTimestamp, ArrayUnion, Delete };
  Kind kind = Kind::Delete;
  QVariantList elements;  // ArrayUnion's elements

  // The commit's time on the server.
  static QVariant serverTimestamp() { return QVariant::fromValue(FieldValue{Kind::ServerTimestamp, {}}); }
  // Adds each element that the stored array does not hold yet (a missing or non-array field
  // becomes the array of the elements).
  static QVariant arrayUnion(QVariantList elements) {
    return QVariant::fromValue(FieldValue{Kind::ArrayUnion, std::move(elements)});
  }
  // Removes the field (update and set with merge only).
  static QVariant deleteField() { return QVariant::fromValue(FieldValue{Kind::Delete, {}}); }
  friend bool operator==(const FieldValue&, const FieldValue&) = default;
};

// ---- queries ----

enum class FilterOp {
  Equal,
  NotEqual,
  LessThan,
  LessThanOrEqual,
  GreaterThan,
  GreaterThanOrEqual,
  ArrayContains,
  ArrayContainsAny,
  In,
  NotIn,
};

enum class Direction { Ascending, Descending };

struct Filter {
  FieldPath field;
  FilterOp op;
  QVariant value;
};

struct OrderBy {
  FieldPath field;
  Direction direction;
};

// The documents of one collection that pass every filter (all of them: a conjunction), sorted
// by the orderings and cut at the limit. Builders return a new query.
class Query {
 public:
  explicit Query(QString collectionPath) : collectionPath_(std::move(collectionPath)) {}

  Query where(FieldPath field, FilterOp op, QVariant value) const {
    Query q = *this;
    q.filters_.push_back(Filter{std::move(field), op, std::move(value)});
    return q;
  }
  Query whereEqualTo(FieldPath field, QVariant value) const {
    return where(std::move(field), FilterOp::Equal, std::move(value));
  }
  Query whereIn(FieldPath field, QVariantList values) const {
    return where(std::move(field), FilterOp::In, QVariant(values));
  }
  Query orderBy(FieldPath field, Direction direction = Direction::Ascending) const {
    Query q = *this;
    q.orders_.push_back(OrderBy{std::move(field), direction});
    return q;
  }
  // At most `count` documents; a negative count removes the limit.
  Query limit(int count) const {
    Query q = *this;
    q.limit_ = count;
    return q;
  }

  const QString& collectionPath() const { return collectionPath_; }
  const std::vector<Filter>& filters() const { return filters_; }
  const std::vector<OrderBy>& orders() const { return orders_; }
  int limitCount() const { return limit_; }

 private:
  QString collectionPath_;
  std::vector<Filter> filters_;
  std::vector<OrderBy> orders_;
  int limit_ = -1;
};

class CollectionReference : public Query {
 public:
  explicit CollectionReference(QString path) : Query(std::move(path)) {}

  const QString& path() const { return collectionPath(); }
  QString id() const { return path().section(QLatin1Char('/'), -1); }
  // The document with this identifier; without one, a new random identifier (20 letters and
  // digits, as the database's clients make them).
  DocumentReference doc(const QString& id = {}) const {
    if (!id.isEmpty()) return DocumentReference(path() + QLatin1Char('/') + id);
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString generated;
    for (int i = 0; i < 20; ++i) generated += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(62)]);
    return DocumentReference(path() + QLatin1Char('/') + generated);
  }
};

inline CollectionReference DocumentReference::parent() const {
  return CollectionReference(path_.section(QLatin1Char('/'), 0, -2));
}
inline CollectionReference DocumentReference::collection(const QString& id) const {
  return CollectionReference(path_ + QLatin1Char('/') + id);
}

// ---- snapshots ----

// What a live snapshot says about itself, besides its documents.
struct SnapshotMetadata {
  // The snapshot may not be what the database holds now: the live stream is down, stalled, or
  // not yet back at a consistent point for this listener's target. Its documents are the last
  // ones the database sent (none, when it never sent any). False once the target is current
  // again. Only listeners that ask for metadata changes see it true (ListenOptions).
  bool fromCache = false;
  friend bool operator==(const SnapshotMetadata&, const SnapshotMetadata&) = default;
};

class DocumentSnapshot {
 public:
  DocumentSnapshot() = default;
  DocumentSnapshot(DocumentReference reference, bool exists, QVariantMap data, Timestamp createTime = {},
                   Timestamp updateTime = {})
      : reference_(std::move(reference)),
        exists_(exists),
        data_(std::move(data)),
        createTime_(createTime),
        updateTime_(updateTime) {}

  const DocumentReference& reference() const { return reference_; }
  QString id() const { return reference_.id(); }
  bool exists() const { return exists_; }
  // The document's fields; empty when it does not exist.
  const QVariantMap& data() const { return data_; }
  // One (possibly nested) field; an invalid QVariant when absent.
  QVariant get(const FieldPath& field) const {
    QVariant current = QVariant(data_);
    for (const QString& name : field.segments()) {
      if (current.metaType() != QMetaType::fromType<QVariantMap>()) return {};
      const QVariantMap map = current.toMap();
      auto it = map.find(name);
      if (it == map.end()) return {};
      current = *it;
    }
    return current;
  }
  Timestamp createTime() const { return createTime_; }
  Timestamp updateTime() const { return updateTime_; }
  // Set on the snapshots of a document listener; the documents of a query's snapshot carry
  // none (the query snapshot's metadata speaks for them).
  const SnapshotMetadata& metadata() const { return metadata_; }
  void setMetadata(SnapshotMetadata metadata) { metadata_ = metadata; }

 private:
  DocumentReference reference_;
  bool exists_ = false;
  QVariantMap data_;
  Timestamp createTime_;
  Timestamp updateTime_;
  SnapshotMetadata metadata_;
};

struct DocumentChange {
  enum class Type { Added, Modified, Removed };
  Type type = Type::Added;
  DocumentSnapshot document;
  int oldIndex = -1;  // -1 for Added
  int newIndex = -1;  // -1 for Removed
};

struct QuerySnapshot {
  QList<DocumentSnapshot> documents;  // in the query's order
  // What changed since the listener's previous snapshot; every document is Added in the first
  // one. A one-off read lists every document as Added.
  QList<DocumentChange> changes;
  SnapshotMetadata metadata;

  qsizetype size() const { return documents.size(); }
  bool isEmpty() const { return documents.isEmpty(); }
};

// ---- listeners ----

// Keeps a listener alive. remove() (or destruction) stops delivery at once: no snapshot and no
// error reaches the callbacks afterwards, even one already on its way. UI thread only.
class ListenerRegistration {
 public:
  ListenerRegistration() = default;
  explicit ListenerRegistration(std::function<void()> remover) : remover_(std::move(remover)) {}
  ListenerRegistration(ListenerRegistration&& other) noexcept : remover_(std::exchange(other.remover_, {})) {}
  ListenerRegistration& operator=(ListenerRegistration&& other) noexcept {
    if (this != &other) {
      remove();
      remover_ = std::exchange(other.remover_, {});
    }
    return *this;
  }
  ListenerRegistration(const ListenerRegistration&) = delete;
  ListenerRegistration& operator=(const ListenerRegistration&) = delete;
  ~ListenerRegistration() { remove(); }

  void remove() {
    if (auto r = std::exchange(remover_, {})) r();
  }
  bool active() const { return static_cast<bool>(remover_); }

 private:
  std::function<void()> remover_;
};

using DocumentListener = std::function<void(const DocumentSnapshot&)>;
using QueryListener = std::function<void(const QuerySnapshot&)>;
// A listener that failed is over: nothing more follows its error.
using ErrorListener = std::function<void(const FirestoreException&)>;

struct ListenOptions {
  // Also a snapshot when only the metadata changed: `fromCache` turns true when the stream
  // cannot keep the listener current (it dropped, or the server stopped answering), and false
  // again once the target is current; such a snapshot holds the documents last delivered and
  // no changes. A listener that never had a snapshot gets, when the stream is known to be
  // down, a first one with no documents (a document listener: a document that does not exist)
  // and `fromCache` true: look at the metadata before taking it for an empty result.
  bool includeMetadataChanges = false;
};

// ---- writes ----

enum class SetMode {
  Overwrite,  // the document becomes exactly the data
  Merge,      // only the fields present in the data change (nested maps are merged too)
};

using FieldUpdates = std::vector<std::pair<FieldPath, QVariant>>;

// Writes applied together or not at all. At most kMaxWrites of them: a larger batch is refused
// at commit with "invalid-argument" and nothing is written.
class WriteBatch {
 public:
  static constexpr int kMaxWrites = 500;

  struct Write {
    enum class Kind { Set, Merge, Update, Delete };
    Kind kind;
    DocumentReference reference;
    QVariantMap data;     // Set, Merge
    FieldUpdates fields;  // Update
  };

  WriteBatch& set(const DocumentReference& ref, const QVariantMap& data, SetMode mode = SetMode::Overwrite) {
    writes_.push_back(Write{mode == SetMode::Merge ? Write::Kind::Merge : Write::Kind::Set, ref, data, {}});
    return *this;
  }
  // Changes the named fields of an existing document (keys are dotted field paths); fails with
  // "not-found" when the document does not exist.
  WriteBatch& update(const DocumentReference& ref, const QVariantMap& fields) {
    FieldUpdates list;
    for (auto it = fields.begin(); it != fields.end(); ++it)
      list.emplace_back(FieldPath(it.key()), it.value());
    return updateFields(ref, std::move(list));
  }
  // The same with field paths built from segments (for names that hold a dot).
  WriteBatch& updateFields(const DocumentReference& ref, FieldUpdates fields) {
    writes_.push_back(Write{Write::Kind::Update, ref, {}, std::move(fields)});
    return *this;
  }
  WriteBatch& remove(const DocumentReference& ref) {
    writes_.push_back(Write{Write::Kind::Delete, ref, {}, {}});
    return *this;
  }

  int size() const { return static_cast<int>(writes_.size()); }
  bool isEmpty() const { return writes_.empty(); }
  const std::vector<Write>& writes() const { return writes_; }

 private:
  std::vector<Write> writes_;
};

// One attempt of a transaction. Reads come first and see one consistent state; the writes are
// kept here and committed together when the transaction function has finished. A read after a
// write fails with "invalid-argument".
class Transaction {
 public:
  virtual ~Transaction() = default;
  virtual QFuture<DocumentSnapshot> get(const DocumentReference& ref) = 0;

  Transaction& set(const DocumentReference& ref, const QVariantMap& data, SetMode mode = SetMode::Overwrite) {
    writes_.set(ref, data, mode);
    return *this;
  }
  Transaction& update(const DocumentReference& ref, const QVariantMap& fields) {
    writes_.update(ref, fields);
    return *this;
  }
  Transaction& updateFields(const DocumentReference& ref, FieldUpdates fields) {
    writes_.updateFields(ref, std::move(fields));
    return *this;
  }
  Transaction& remove(const DocumentReference& ref) {
    writes_.remove(ref);
    return *this;
  }
  const WriteBatch& writes() const { return writes_; }

 protected:
  WriteBatch writes_;
};

// Runs once per attempt; throwing (or a failed read) ends the transaction with that failure
// and without a commit. Attempts whose commit the database aborts because a document read
// changed meanwhile are run again.
using TransactionFunction = std::function<QCoro::Task<>(Transaction&)>;

// ---- the database ----

class Firestore {
 public:
  static constexpr const char* kInterfaceId = "vantor.firestore.Firestore/1";
  static constexpr int kDefaultTransactionAttempts = 5;

  // Gives the signed-in user's ID token, sent as `authorization: Bearer <token>`; an empty
  // token (or no provider) sends no such header. Called on the UI thread before each call and
  // each time the live stream opens; setting a provider re-opens the live stream with it (the
  // listeners carry on without a repeated snapshot).
  using TokenProvider = std::function<QString()>;

  virtual ~Firestore() = default;

  virtual void setTokenProvider(TokenProvider provider) = 0;

  // Makes sure the token the provider gives is fresh (refreshing it when it expires soon, or
  // always with `force`), and gives it; called on the UI thread. The live stream asks it before
  // it opens and before each reopening, so that it never opens with a token that ran out
  // meanwhile (a computer that slept past the token's lifetime); a stream refused as
  // unauthenticated opens once more after a forced refresh before its listeners fail. While the
  // refresher fails (its service cannot be reached) and the provider has no token that works,
  // the stream does not open: its listeners hear that they are not current, and it is asked
  // again after a growing pause of a few seconds at most. Without one, the stream opens with
  // whatever the provider has.
  using TokenRefresher = std::function<QFuture<QString>(bool force)>;
  virtual void setTokenRefresher(TokenRefresher refresher) = 0;

  CollectionReference collection(const QString& path) const { return CollectionReference(path); }
  DocumentReference doc(const QString& path) const { return DocumentReference(path); }

  // One read. A missing document gives a snapshot whose exists() is false.
  virtual QFuture<DocumentSnapshot> get(const DocumentReference& ref) = 0;
  virtual QFuture<QuerySnapshot> get(const Query& query) = 0;

  virtual QFuture<void> set(const DocumentReference& ref, const QVariantMap& data,
                            SetMode mode = SetMode::Overwrite) = 0;
  virtual QFuture<void> update(const DocumentReference& ref, const QVariantMap& fields) = 0;
  virtual QFuture<void> updateFields(const DocumentReference& ref, const FieldUpdates& fields) = 0;
  virtual QFuture<void> remove(const DocumentReference& ref) = 0;
  virtual QFuture<void> commit(const WriteBatch& batch) = 0;

  // Fails with the last "aborted" failure when every attempt was aborted.
  virtual QFuture<void> runTransaction(TransactionFunction function,
                                       int maxAttempts = kDefaultTransactionAttempts) = 0;

  // Live snapshots: the first once the database has the whole current result, then one per
  // change that the database reports at a consistent point (never the same state twice), all on
  // the UI thread, until the registration is removed or an error ends the listener. A dropped
  // connection is re-established by itself and resumes where it stood; with
  // `includeMetadataChanges` the listener also hears when what it shows is not current
  // meanwhile, and when it is current again (SnapshotMetadata::fromCache).
  virtual ListenerRegistration listen(const DocumentReference& ref, DocumentListener onSnapshot,
                                      ErrorListener onError = {}) = 0;
  virtual ListenerRegistration listen(const Query& query, QueryListener onSnapshot,
                                      ErrorListener onError = {}) = 0;
  // The same with options. A database that cannot tell its listeners more (a stand-in) gives
  // the plain listener.
  virtual ListenerRegistration listen(const DocumentReference& ref, DocumentListener onSnapshot,
                                      ErrorListener onError, ListenOptions options) {
    (void)options;
    return listen(ref, std::move(onSnapshot), std::move(onError));
  }
  virtual ListenerRegistration listen(const Query& query, QueryListener onSnapshot, ErrorListener onError,
                                      ListenOptions options) {
    (void)options;
    return listen(query, std::move(onSnapshot), std::move(onError));
  }
};

}  // namespace vantor::firestore

Q_DECLARE_METATYPE(vantor::firestore::GeoPoint)
Q_DECLARE_METATYPE(vantor::firestore::DocumentReference)
Q_DECLARE_METATYPE(vantor::firestore::FieldValue)

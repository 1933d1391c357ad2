#include "core/data/action_outcomes.h"

#include <QMetaType>

#include <algorithm>

#include <qcoro/qcorofuture.h>

#include "core/app_translations.h"
#include "core/value_utils.h"

namespace vantor {

using firestore::DocumentReference;
using firestore::DocumentSnapshot;
using firestore::FieldValue;
using firestore::FirestoreException;
using firestore::Query;

namespace {

// What the access rules or a missing document answer: the pharmacy sees no such document.
bool isAbsentAnswer(const FirestoreException& failure) {
  return failure.code() == QLatin1String(firestore::code::kPermissionDenied) ||
         failure.code() == QLatin1String(firestore::code::kNotFound);
}

bool sameValue(const QVariant& written, const QVariant& stored);

bool sameList(const QVariantList& written, const QVariantList& stored) {
  if (written.size() != stored.size()) return false;
  for (qsizetype i = 0; i < written.size(); ++i)
    if (!sameValue(written[i], stored[i])) return false;
  return true;
}

bool sameMap(const QVariantMap& written, const QVariantMap& stored) {
  if (written.size() != stored.size()) return false;
  for (auto it = written.cbegin(); it != written.cend(); ++it) {
    const auto found = stored.constFind(it.key());
    if (found == stored.cend() || !sameValue(it.value(), found.value())) return false;
  }
  return true;
}

bool sameValue(const QVariant& written, const QVariant& stored) {
  if (isNumber(written) && isNumber(stored)) {
    if (isFloatingNumber(written) || isFloatingNumber(stored)) return written.toDouble() == stored.toDouble();
    return written.toLongLong() == stored.toLongLong();
  }
  if (written.metaType() == QMetaType::fromType<QStringList>())
    return sameValue(QVariant(QVariantList(written.toList())), stored);
  if (written.metaType() == QMetaType::fromType<QVariantList>()) {
    return stored.metaType() == QMetaType::fromType<QVariantList>() &&
           sameList(written.toList(), stored.toList());
  }
  if (written.metaType() == QMetaType::fromType<QVariantMap>()) {
    return stored.metaType() == QMetaType::fromType<QVariantMap>() &&
           sameMap(written.toMap(), stored.toMap());
  }
  if (!written.isValid() || written.metaType() == QMetaType::fromType<std::nullptr_t>())
    return !stored.isValid() || stored.metaType() == QMetaType::fromType<std::nullptr_t>() || stored.isNull();
  return written.metaType() == stored.metaType() && written == stored;
}

bool holdsField(const DocumentSnapshot& document, const QString& path, const QVariant& written) {
  const QVariant stored = document.get(firestore::FieldPath(path));
  if (written.metaType() != QMetaType::fromType<FieldValue>())
    return stored.isValid() && sameValue(written, stored);
  const FieldValue marker = written.value<FieldValue>();
  switch (marker.kind) {
    case FieldValue::Kind::ServerTimestamp:
      return true;
    case FieldValue::Kind::Delete:
      return !stored.isValid();
    case FieldValue::Kind::ArrayUnion: {
      if (stored.metaType() != QMetaType::fromType<QVariantList>()) return false;
      const QVariantList elements = stored.toList();
      for (const QVariant& element : marker.elements) {
        const bool present = std::any_of(elements.cbegin(), elements.cend(),
                                         [&](const QVariant& e) { return sameValue(element, e); });
        if (!present) return false;
      }
      return true;
    }
  }
  return false;
}

QCoro::Task<bool> readAndTest(firestore::Firestore* database, DocumentReference reference,
                              DocumentTest stored) {
  const DocumentSnapshot document = co_await readAsAllowed(*database, std::move(reference));
  co_return stored(document);
}

QCoro::Task<bool> queryAndTest(firestore::Firestore* database, Query query, DocumentTest stored) {
  const QList<DocumentSnapshot> documents = co_await readAsAllowed(*database, std::move(query));
  co_return std::any_of(documents.cbegin(), documents.cend(), stored);
}

}  // namespace

QCoro::Task<DocumentSnapshot> readAsAllowed(firestore::Firestore& database, DocumentReference reference) {
  QFuture<DocumentSnapshot> read = database.get(reference);
  try {
    co_return co_await read;
  } catch (const FirestoreException& failure) {
    if (!isAbsentAnswer(failure)) throw;
  }
  co_return DocumentSnapshot(reference, false, {});
}

QCoro::Task<QList<DocumentSnapshot>> readAsAllowed(firestore::Firestore& database, Query query) {
  QFuture<firestore::QuerySnapshot> read = database.get(query);
  try {
    const firestore::QuerySnapshot snapshot = co_await read;
    co_return snapshot.documents;
  } catch (const FirestoreException& failure) {
    if (!isAbsentAnswer(failure)) throw;
  }
  co_return QList<DocumentSnapshot>();
}

OutcomeCheck documentCheck(firestore::Firestore& database, DocumentReference reference, DocumentTest stored) {
  return [database = &database, reference = std::move(reference), stored = std::move(stored)] {
    return readAndTest(database, reference, stored);
  };
}

OutcomeCheck queryCheck(firestore::Firestore& database, Query query, DocumentTest stored) {
  return [database = &database, query = std::move(query), stored = std::move(stored)] {
    return queryAndTest(database, query, stored);
  };
}

bool holdsWrittenFields(const DocumentSnapshot& document, const QVariantMap& fields) {
  if (!document.exists()) return false;
  for (auto it = fields.cbegin(); it != fields.cend(); ++it)
    if (!holdsField(document, it.key(), it.value())) return false;
  return true;
}

OutcomeCheck writtenFieldsCheck(firestore::Firestore& database, DocumentReference reference,
                                QVariantMap fields) {
  return documentCheck(
      database, std::move(reference),
      [fields = std::move(fields)](const DocumentSnapshot& d) { return holdsWrittenFields(d, fields); });
}

OutcomeCheck batchCheck(firestore::Firestore& database, const firestore::WriteBatch& batch) {
  using Write = firestore::WriteBatch::Write;
  if (batch.isEmpty()) return [] { return []() -> QCoro::Task<bool> { co_return true; }(); };
  const Write& first = batch.writes().front();
  switch (first.kind) {
    case Write::Kind::Merge:
      return writtenFieldsCheck(database, first.reference, first.data);
    case Write::Kind::Set:
      return documentCheck(database, first.reference, [data = first.data](const DocumentSnapshot& d) {
        return d.exists() && holdsWrittenFields(d, data) && d.data().size() == data.size();
      });
    case Write::Kind::Delete:
      return documentCheck(database, first.reference, [](const DocumentSnapshot& d) { return !d.exists(); });
    case Write::Kind::Update: {
      return documentCheck(database, first.reference, [fields = first.fields](const DocumentSnapshot& d) {
        if (!d.exists()) return false;
        QVariantMap byPath;
        for (const auto& [path, value] : fields) byPath.insert(path.toString(), value);
        return holdsWrittenFields(d, byPath);
      });
    }
  }
  return {};
}

QCoro::Task<> writeAction(QFuture<void> write) { co_await write; }

ConfirmingNotice::ConfirmingNotice(ScreenState& screen)
    : screen_(&screen), said_(std::make_shared<QString>()) {}

ActionOutcomeHooks ConfirmingNotice::hooks(bool endsWithScreen) const {
  ActionOutcomeHooks hooks;
  if (endsWithScreen) hooks.owner = screen_.data();
  hooks.confirming = [screen = screen_, said = said_] {
    if (!screen || !screen->attached()) return;
    *said = appText(kConfirmingOutcomeText);
    screen->kit().messageBars()->show(MessageBars::Kind::Info, *said);
  };
  return hooks;
}

void ConfirmingNotice::withdraw() const {
  if (said_->isEmpty() || !screen_ || !screen_->attached()) return;
  screen_->kit().messageBars()->retract(MessageBars::Kind::Info, *said_);
  said_->clear();
}

QCoro::Task<> confirmedOutcome(ScreenState& screen, QCoro::Task<> action, OutcomeCheck check) {
  const ConfirmingNotice notice(screen);
  try {
    co_await awaitActionOutcome(std::move(action), std::move(check), notice.hooks());
  } catch (const ActionAbandoned&) {
    throw ScreenGone{};
  } catch (...) {
    notice.withdraw();
    throw;
  }
  notice.withdraw();
}

}  // namespace vantor

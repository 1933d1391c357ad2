// How the screens learn what became of an action whose answer was late (ui/action_outcome.h):
// checks that read what an action writes, and the one way a screen waits for an outcome.
//
// A check reads the document an action writes as this pharmacy may read it: a refusal of the
// access rules, or a document that is gone, reads as a document that does not exist (the
// action's effect is then not seen). Any other failure of the read means the server cannot tell
// yet, and the check is asked again later.
#pragma once

#include <QFuture>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/action_outcome.h"
#include "ui/screen_state.h"
#include "vantor/firestore/firestore.h"

namespace vantor {

// What a screen says while an action's outcome is being confirmed.
inline const QString kConfirmingOutcomeText =
    QStringLiteral("لم يصل رد الخادم بعد، جارٍ التأكد من حفظ العملية.");

// The document as this pharmacy may read it now (see above). Throws when the server does not
// answer the read.
QCoro::Task<firestore::DocumentSnapshot> readAsAllowed(firestore::Firestore& database,
                                                       firestore::DocumentReference reference);

// A query's documents as this pharmacy may read them now: a refused query reads as empty.
QCoro::Task<QList<firestore::DocumentSnapshot>> readAsAllowed(firestore::Firestore& database,
                                                              firestore::Query query);

using DocumentTest = std::function<bool(const firestore::DocumentSnapshot&)>;

// Reads one document; stored when `stored` holds of it.
OutcomeCheck documentCheck(firestore::Firestore& database, firestore::DocumentReference reference,
                           DocumentTest stored);

// Reads a query; stored when one of its documents passes `stored`.
OutcomeCheck queryCheck(firestore::Firestore& database, firestore::Query query, DocumentTest stored);

// Whether a document holds the fields a write gave it (an update, or a set with merge): each
// field holds the written value, the elements of an array union are in the array, a deleted
// field is absent; a server time stamp is not compared. A document that does not exist holds
// none.
bool holdsWrittenFields(const firestore::DocumentSnapshot& document, const QVariantMap& fields);

// Reads the document of a write of `fields`; stored when it holds them.
OutcomeCheck writtenFieldsCheck(firestore::Firestore& database, firestore::DocumentReference reference,
                                QVariantMap fields);

// A batch is applied whole or not at all: its first write tells (updates and merges by their
// fields, a set by its whole data, a deletion by the document being gone).
OutcomeCheck batchCheck(firestore::Firestore& database, const firestore::WriteBatch& batch);

// Waits for an action a screen started and gives its outcome as the server holds it: its answer
// within the bounded wait, else what `check` finds at the server. Meanwhile the screen's bar
// says once that the outcome is being confirmed. When the screen goes while the outcome is still
// being checked, the check stops and ScreenGone is thrown; an answer that came is given also
// after the screen went (wrap the wait in the screen's guarded() to end there instead).
QCoro::Task<> confirmedOutcome(ScreenState& screen, QCoro::Task<> action, OutcomeCheck check);

template <typename T>
QCoro::Task<T> confirmedOutcome(ScreenState& screen, QCoro::Task<T> action, ValueCheck<T> check);

// What a screen says while an action's outcome is being confirmed: said once when the check
// begins, and taken back as soon as the outcome is known (the outcome's own bar follows).
class ConfirmingNotice {
 public:
  explicit ConfirmingNotice(ScreenState& screen);
  // The hooks of the screen's wait: it says this notice, and, unless told otherwise, it ends
  // when the screen goes (work that must finish anyway goes on waiting).
  ActionOutcomeHooks hooks(bool endsWithScreen = true) const;
  void withdraw() const;

 private:
  QPointer<ScreenState> screen_;
  std::shared_ptr<QString> said_;
};

// A write of the database as an action.
QCoro::Task<> writeAction(QFuture<void> write);

// An action whose result the screen does not need.
template <typename T>
QCoro::Task<> withoutResult(QCoro::Task<T> action) {
  co_await std::move(action);
}

template <typename T>
QCoro::Task<T> confirmedOutcome(ScreenState& screen, QCoro::Task<T> action, ValueCheck<T> check) {
  const ConfirmingNotice notice(screen);
  try {
    T value = co_await awaitActionOutcome<T>(std::move(action), std::move(check), notice.hooks());
    notice.withdraw();
    co_return value;
  } catch (const ActionAbandoned&) {
    throw ScreenGone{};
  } catch (...) {
    notice.withdraw();
    throw;
  }
}

}  // namespace vantor

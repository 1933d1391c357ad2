// The dashboard follows the pharmacy's own document: a deleted or suspended account, or a
// session the backend rejects, logs the pharmacist out on the spot with a dialog; any other
// change keeps the dashboard's profile current.
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QPointer>

#include "core/app_translations.h"
#include "core/functions/error_messages.h"
#include "core/routes.h"
#include "core/session/device_session.h"
#include "core/session/pharmacist_profile.h"
#include "pharmacist_home_screen_state.h"
#include "ui/failures.h"
#include "vantor/backend/auth.h"

namespace vantor {

using firestore::DocumentReference;
using firestore::DocumentSnapshot;
using firestore::FirestoreException;

namespace {

const QUrl kAccountStoppedDialog(QStringLiteral("qrc:/Vantor/Desk/home/AccountStoppedDialog.qml"));

// Between attempts to renew the identity token while the backend cannot be reached.
constexpr std::chrono::milliseconds kFirstRenewalPause{2000};
constexpr std::chrono::milliseconds kLongestRenewalPause{60000};

QString governorateOf(const QVariantMap& profile) {
  return profile.value(PharmacistProfile::pharmacyGovernorate).toString().trimmed();
}

}  // namespace

void PharmacistHomeScreenState::listenForPharmacistSuspension() {
  ownDocument_.remove();
  if (pharmacistId_.isEmpty()) return;
  QPointer<PharmacistHomeScreenState> self(this);
  ownDocument_ = services().database->listen(
      DocumentReference(PharmacistProfile::documentPath(pharmacistId_)),
      [self](const DocumentSnapshot& snapshot) {
        if (self) self->onOwnDocument(snapshot);
      },
      [self](const FirestoreException& failure) {
        if (self) self->onOwnDocumentFailed(failure);
      });
}

void PharmacistHomeScreenState::onOwnDocument(const DocumentSnapshot& snapshot) {
  if (manualLogoutInProgress_) return;
  // The stream delivers: whatever refused it before is over.
  ownDocumentReopenedAfterRefusal_ = false;
  if (!snapshot.exists()) {
    launch(handleSuspendedPharmacistAccount(/*deleted=*/true));
  } else if (isAccountSuspended(snapshot.data())) {
    launch(handleSuspendedPharmacistAccount());
  } else {
    launch(applyLivePharmacistProfile(snapshot.data()));
  }
}

void PharmacistHomeScreenState::onOwnDocumentFailed(const FirestoreException& failure) {
  if (manualLogoutInProgress_) return;
  if (!isRejectedDeviceSessionError(asModuleFailure(std::make_exception_ptr(failure)))) {
    qDebug().noquote() << QStringLiteral("تعذر متابعة جلسة الصيدلية: ") + QString::fromUtf8(failure.what());
    return;
  }
  launch(resumeOwnDocumentAfterRefusal());
}

// A refused stream is not yet a rejected session: the stream may have been opened again with
// an identity token that expired meanwhile (the computer slept past its lifetime). Renew the
// token and open the stream once more; only a renewal the backend refuses, or a second refusal
// before any snapshot, counts as rejected.
QCoro::Task<> PharmacistHomeScreenState::resumeOwnDocumentAfterRefusal() {
  if (ownDocumentReopenedAfterRefusal_) {
    co_await handleSuspendedPharmacistAccount();
    co_return;
  }
  ownDocumentReopenedAfterRefusal_ = true;
  std::chrono::milliseconds pause = kFirstRenewalPause;
  for (;;) {
    bool rejected = false;
    try {
      co_await guarded(services().auth->idToken(/*forceRefresh=*/true));
      break;
    } catch (const std::exception&) {
      const std::exception_ptr failure = asModuleFailure(std::current_exception());
      // A refresh token the backend refused ends the sign-in too.
      rejected = isRejectedDeviceSessionError(failure) || !services().auth->currentUser();
      if (!rejected)
        qDebug().noquote() << QStringLiteral("تعذر تجديد رمز الدخول: ") + vantorErrorMessage(failure);
    }
    if (rejected) {
      co_await handleSuspendedPharmacistAccount();
      co_return;
    }
    co_await guarded(QCoro::sleepFor(pause));
    pause = std::min(pause * 2, kLongestRenewalPause);
    if (manualLogoutInProgress_ || suspensionHandled_) co_return;
  }
  if (manualLogoutInProgress_ || suspensionHandled_) co_return;
  listenForPharmacistSuspension();
}

QCoro::Task<> PharmacistHomeScreenState::applyLivePharmacistProfile(QVariantMap profile) {
  if (suspensionHandled_ || manualLogoutInProgress_) co_return;
  const bool governorateChanged = governorateOf(profile_) != governorateOf(profile);
  if (isAccountSuspended(profile)) {
    co_await handleSuspendedPharmacistAccount();
    co_return;
  }
  setProfile(profile);
  if (governorateChanged) reconfigure();
}

QCoro::Task<> PharmacistHomeScreenState::handleSuspendedPharmacistAccount(bool deleted) {
  if (manualLogoutInProgress_ || suspensionHandled_) co_return;
  suspensionHandled_ = true;

  // What the steps after the dialog need, taken now: they run even when the screen has gone.
  QPointer<PharmacistHomeScreenState> self(this);
  QPointer<Kit> kit(&this->kit());
  Services services = this->services();

  const QVariantMap properties{
      {QStringLiteral("deleted"), deleted},
      {QStringLiteral("text"), deleted ? appText(kAccountDeletedText) : accountSuspendedMessage()},
  };
  co_await kit->dialogs()->open(this, kAccountStoppedDialog, properties);

  try {
    co_await clearPharmacistLocalSession(services);
  } catch (const std::exception& failure) {
    // It signed out all the same; the pharmacist leaves the dashboard whatever remained.
    qDebug().noquote() << QStringLiteral("تعذر تنظيف بعض بيانات الجلسة المحلية: ") +
                              QString::fromUtf8(failure.what());
  }
  if (self && kit) kit->navigation()->replaceAll(routes::welcome());
}

}  // namespace vantor

#include "prescription_full_image_state.h"

#include <QDebug>

#include "core/data/prescription_access.h"
#include "ui/failures.h"

namespace vantor {

void PrescriptionFullImageState::setOrderId(const QString& id) {
  if (id == orderId_) return;
  orderId_ = id;
  emit changed();
}

void PrescriptionFullImageState::setPrescriptionPath(const QString& path) {
  if (path == prescriptionPath_) return;
  prescriptionPath_ = path;
  emit changed();
}

void PrescriptionFullImageState::setImageUrl(const QString& url) {
  if (url == imageUrl_) return;
  imageUrl_ = url;
  emit changed();
}

void PrescriptionFullImageState::setExpiresAt(const QDateTime& at) {
  if (at == expiresAt_) return;
  expiresAt_ = at;
  emit changed();
}

void PrescriptionFullImageState::start() {
  // The page may be opened with the link the card held after renewing it failed: when that one
  // has run out already, fetch a fresh one rather than show a broken image.
  const bool expired = expiresAt_.isValid() && expiresAt_ <= PrescriptionAccessCache::process().now();
  if (imageUrl_.isEmpty() || expired) launch(refresh());
}

void PrescriptionFullImageState::imageFailed(int status) {
  if (refreshing_) return;
  switch (static_cast<Picture::Status>(status)) {
    case Picture::Status::LinkExpired:
      if (refreshed_) {
        failed_ = true;
        emit changed();
        return;
      }
      launch(refresh());
      return;
    case Picture::Status::Unreachable:
      unreachable_ = true;
      emit changed();
      return;
    case Picture::Status::CannotShow:
      // Another link would bring the same bytes.
      cannotShow_ = true;
      emit changed();
      return;
    case Picture::Status::Empty:
    case Picture::Status::Loading:
    case Picture::Status::Ready:
      return;
  }
}

void PrescriptionFullImageState::retry() {
  if (refreshing_) return;
  unreachable_ = false;
  launch(refresh());
}

QCoro::Task<> PrescriptionFullImageState::refresh() {
  refreshed_ = true;
  refreshing_ = true;
  failed_ = false;
  imageUrl_.clear();  // the picture starts afresh even when the new link reads the same
  emit changed();
  // The kept link is the one that failed: ask the backend for a new one.
  _invalidatePrescriptionAccessUrl(services(), orderId_);
  try {
    const PrescriptionAccessLink link =
        co_await guarded(getPrescriptionAccessUrl(services(), orderId_, prescriptionPath_));
    imageUrl_ = link.url;
    expiresAt_ = link.expiresAt;
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    qDebug().noquote() << "a fresh prescription image link failed:"
                       << userFailureMessage(std::current_exception());
    failed_ = true;
  }
  refreshing_ = false;
  emit changed();
}

void PrescriptionFullImageState::closeAndRefresh() {
  _invalidatePrescriptionAccessUrl(services(), orderId_);
  kit().navigation()->pop(QVariantMap{{QStringLiteral("refresh"), true}});
}

QVariantMap PrescriptionFullImageState::backResult() const {
  return {{QStringLiteral("orderId"), orderId_},
          {QStringLiteral("prescriptionPath"), prescriptionPath_},
          {QStringLiteral("imageUrl"), failed_ ? QString() : imageUrl_},
          {QStringLiteral("expiresAt"), expiresAt_}};
}

void PrescriptionFullImageState::back() { kit().navigation()->pop(backResult()); }

}  // namespace vantor

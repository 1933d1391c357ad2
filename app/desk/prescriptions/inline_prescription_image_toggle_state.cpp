#include "inline_prescription_image_toggle_state.h"

#include <QDebug>
#include <QTimer>

#include "core/data/prescription_access.h"
#include "core/routes.h"
#include "ui/failures.h"

namespace vantor {

void InlinePrescriptionImageToggleState::setOrderId(const QString& orderId) {
  if (orderId == orderId_) return;
  orderId_ = orderId;
  emit orderIdChanged();
  scheduleReconfigure();
}

void InlinePrescriptionImageToggleState::setPrescriptionPath(const QString& path) {
  if (path == prescriptionPath_) return;
  prescriptionPath_ = path;
  emit prescriptionPathChanged();
  scheduleReconfigure();
}

void InlinePrescriptionImageToggleState::setInitiallyShown(bool shown) {
  if (shown == initiallyShown_) return;
  initiallyShown_ = shown;
  emit initiallyShownChanged();
}

void InlinePrescriptionImageToggleState::start() {
  configuredOrderId_ = orderId_;
  configuredPath_ = prescriptionPath_;
  shown_ = initiallyShown_;
  emit changed();
  if (shown_) scheduleLoad();
}

void InlinePrescriptionImageToggleState::scheduleReconfigure() {
  // Before start the view is still setting its properties; start takes them as they are then.
  if (!attached() || reconfigureScheduled_) return;
  reconfigureScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    reconfigureScheduled_ = false;
    reconfigure();
  });
}

void InlinePrescriptionImageToggleState::reconfigure() {
  if (orderId_ == configuredOrderId_ && prescriptionPath_ == configuredPath_) return;
  configuredOrderId_ = orderId_;
  configuredPath_ = prescriptionPath_;
  ++generation_;
  imageUrl_.clear();
  expiresAt_ = {};
  error_ = nullptr;
  loading_ = false;
  shown_ = initiallyShown_;
  emit changed();
  if (shown_) scheduleLoad();
}

void InlinePrescriptionImageToggleState::scheduleLoad() {
  // After the frame that shows the empty section, as long as nothing was reset meanwhile.
  QTimer::singleShot(0, this, [this, generation = generation_] {
    if (generation == generation_ && shown_) launch(loadImage());
  });
}

void InlinePrescriptionImageToggleState::show() {
  if (shown_) return;
  shown_ = true;
  emit changed();
  launch(loadImage());
}

QCoro::Task<> InlinePrescriptionImageToggleState::loadImage(bool revalidate) {
  if (loading_ || (!imageUrl_.isEmpty() && !revalidate)) co_return;
  const std::uint64_t generation = generation_;
  const QString orderId = configuredOrderId_;
  const QString path = configuredPath_;
  loading_ = true;
  error_ = nullptr;
  emit changed();

  std::exception_ptr failure;
  PrescriptionAccessLink link;
  try {
    link = co_await guarded(getPrescriptionAccessUrl(services(), orderId, path));
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // Asked for an order or image this component no longer shows: not ours to show.
  if (generation != generation_) co_return;
  if (failure) {
    qDebug().noquote() << "the prescription image link failed:" << userFailureMessage(failure);
    error_ = failure;
  } else if (link.answers(configuredOrderId_, configuredPath_)) {
    imageUrl_ = link.url;
    expiresAt_ = link.expiresAt;
  }
  loading_ = false;
  emit changed();
}

void InlinePrescriptionImageToggleState::retryImage() { launch(retry()); }

QCoro::Task<> InlinePrescriptionImageToggleState::retry() {
  _invalidatePrescriptionAccessUrl(services(), configuredOrderId_);
  imageUrl_.clear();
  expiresAt_ = {};
  emit changed();
  co_await loadImage();
}

void InlinePrescriptionImageToggleState::openFullImage() { launch(fullImage()); }

QCoro::Task<> InlinePrescriptionImageToggleState::fullImage() {
  co_await loadImage(true);
  if (imageUrl_.isEmpty()) co_return;
  const std::uint64_t generation = generation_;
  const QVariantMap properties{{QStringLiteral("orderId"), configuredOrderId_},
                               {QStringLiteral("prescriptionPath"), configuredPath_},
                               {QStringLiteral("imageUrl"), imageUrl_},
                               {QStringLiteral("expiresAt"), expiresAt_}};
  const QVariant closedWith =
      co_await guarded(kit().navigation()->push(routes::prescriptionFullImage(), properties));

  const QVariantMap result = closedWith.toMap();
  if (generation == generation_) {
    if (result.value(QStringLiteral("refresh")).toBool()) {
      // The page dropped the kept link: nothing shows until the component is built anew.
      imageUrl_.clear();
      expiresAt_ = {};
      error_ = nullptr;
      emit changed();
    } else if (const QString renewed = result.value(QStringLiteral("imageUrl")).toString();
               !renewed.isEmpty() && renewed != imageUrl_ &&
               result.value(QStringLiteral("orderId")).toString() == configuredOrderId_ &&
               result.value(QStringLiteral("prescriptionPath")).toString() == configuredPath_) {
      // The page had to fetch a fresh link: the inline image takes it too.
      imageUrl_ = renewed;
      expiresAt_ = result.value(QStringLiteral("expiresAt")).toDateTime();
      emit changed();
    }
  }
  emit fullImageClosed();
}

}  // namespace vantor

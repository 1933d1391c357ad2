// The prescription or medicine image that a patient attached to an order, as every card of the
// desk shows it: a small marker until the pharmacist opens it (or the image from the start),
// the image itself from a short-lived link that the backend hands out per order, a button to
// try again when that fails, and the full-screen page with zoom.
//
// How a card uses it (QML, module Vantor.Desk), only for an order whose `prescription_path` is
// not empty:
//
//   InlinePrescriptionImageToggle {
//       Layout.fillWidth: true
//       orderId: card.orderId                    // the link is asked for this order
//       prescriptionPath: card.prescriptionPath  // the stored image path; another one resets it
//       initiallyShown: true                     // false: the marker until the pharmacist taps it
//       onFullImageClosed: card.collapse()       // after the full-screen page closed, however
//   }
//
// Giving the component another order or image path resets it as if it were new: a link still
// on its way for the previous order is dropped when it arrives, so it can never show on another
// order's card. A new `initiallyShown` alone changes nothing once it has started.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <exception>

#include "ui/screen_state.h"

namespace vantor {

class InlinePrescriptionImageToggleState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString orderId READ orderId WRITE setOrderId NOTIFY orderIdChanged)
  Q_PROPERTY(
      QString prescriptionPath READ prescriptionPath WRITE setPrescriptionPath NOTIFY prescriptionPathChanged)
  Q_PROPERTY(bool initiallyShown READ initiallyShown WRITE setInitiallyShown NOTIFY initiallyShownChanged)
  // The image section is shown (else the marker).
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  // A link request runs.
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // The link in use; empty when none is held.
  Q_PROPERTY(QString imageUrl READ imageUrl NOTIFY changed)
  // The last link request failed (the retry button shows).
  Q_PROPERTY(bool failed READ failed NOTIFY changed)

 public:
  using ScreenState::ScreenState;

  QString orderId() const { return orderId_; }
  void setOrderId(const QString& orderId);
  QString prescriptionPath() const { return prescriptionPath_; }
  void setPrescriptionPath(const QString& path);
  bool initiallyShown() const { return initiallyShown_; }
  void setInitiallyShown(bool shown);

  bool shown() const { return shown_; }
  bool loading() const { return loading_; }
  QString imageUrl() const { return imageUrl_; }
  QDateTime imageExpiresAt() const { return expiresAt_; }
  bool failed() const { return error_ != nullptr; }
  std::exception_ptr error() const { return error_; }

  // The marker was tapped: the image section shows and its link is asked for.
  Q_INVOKABLE void show();
  // Drops the kept link of the order and asks for a new one (after a failed request, or when
  // the image could not be loaded from the link it had).
  Q_INVOKABLE void retryImage();
  // Renews the link when it is about to expire and opens the full-screen page with it.
  Q_INVOKABLE void openFullImage();

  // Completes when the link request has ended; `revalidate` asks again even when a link is
  // held (the kept link answers while it has time left).
  QCoro::Task<> loadImage(bool revalidate = false);

 signals:
  void orderIdChanged();
  void prescriptionPathChanged();
  void initiallyShownChanged();
  void changed();
  // The full-screen page has closed.
  void fullImageClosed();

 protected:
  void start() override;

 private:
  QCoro::Task<> retry();
  QCoro::Task<> fullImage();
  // A change of order or path takes effect once the view has set both (after the current event).
  void scheduleReconfigure();
  void reconfigure();
  void scheduleLoad();

  QString orderId_;
  QString prescriptionPath_;
  bool initiallyShown_ = false;
  // What the component shows now; a link is asked only for these.
  QString configuredOrderId_;
  QString configuredPath_;
  bool reconfigureScheduled_ = false;

  bool shown_ = false;
  bool loading_ = false;
  QString imageUrl_;
  QDateTime expiresAt_;
  std::exception_ptr error_;
  // Grows with every reset: work begun for an earlier configuration leaves the state alone.
  std::uint64_t generation_ = 0;
};

}  // namespace vantor

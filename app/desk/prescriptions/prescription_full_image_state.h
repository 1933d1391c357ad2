// The full-screen page of a prescription image, opened by InlinePrescriptionImageToggle with the
// link it holds. A link that has already expired when the page opens, or that no longer loads
// (the backend's own clock ran out), is replaced by a fresh one once; when that fails too, the
// page offers to close and drop the kept link.
//
// The page closes with a map for the component that opened it: `refresh` true when the kept
// link was dropped, else the link in use (`imageUrl`, `expiresAt`) with the `orderId` and
// `prescriptionPath` it belongs to.
#pragma once

#include <QDateTime>
#include <QString>

#include "ui/screen_state.h"

namespace vantor {

class PrescriptionFullImageState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString orderId READ orderId WRITE setOrderId NOTIFY changed)
  Q_PROPERTY(QString prescriptionPath READ prescriptionPath WRITE setPrescriptionPath NOTIFY changed)
  // Set by the view from the page's properties; afterwards the link shown.
  Q_PROPERTY(QString imageUrl READ imageUrl WRITE setImageUrl NOTIFY changed)
  Q_PROPERTY(QDateTime expiresAt READ expiresAt WRITE setExpiresAt NOTIFY changed)
  // A fresh link is being fetched.
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
  // No link that loads could be had: the close-and-refresh button shows.
  Q_PROPERTY(bool failed READ failed NOTIFY changed)

 public:
  using ScreenState::ScreenState;

  QString orderId() const { return orderId_; }
  void setOrderId(const QString& id);
  QString prescriptionPath() const { return prescriptionPath_; }
  void setPrescriptionPath(const QString& path);
  QString imageUrl() const { return imageUrl_; }
  void setImageUrl(const QString& url);
  QDateTime expiresAt() const { return expiresAt_; }
  void setExpiresAt(const QDateTime& at);
  bool refreshing() const { return refreshing_; }
  bool failed() const { return failed_; }

  // The image could not be loaded from the link shown.
  Q_INVOKABLE void imageFailed();
  // The page's button: drops the kept link and closes.
  Q_INVOKABLE void closeAndRefresh();
  // The back control: closes, handing the link in use back.
  Q_INVOKABLE void back();

  // What the page closes with on the back control.
  QVariantMap backResult() const;

 signals:
  void changed();

 protected:
  void start() override;

 private:
  QCoro::Task<> refresh();

  QString orderId_;
  QString prescriptionPath_;
  QString imageUrl_;
  QDateTime expiresAt_;
  bool refreshing_ = false;
  bool refreshed_ = false;
  bool failed_ = false;
};

}  // namespace vantor

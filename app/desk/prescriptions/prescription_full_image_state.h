// The full-screen page of a prescription image, opened by InlinePrescriptionImageToggle with the
// link it holds. A link that has already expired when the page opens, or that the storage
// refuses (the backend's own clock ran out), is replaced by a fresh one once; when that fails
// too, the page offers to close and drop the kept link. A storage that did not answer is offered
// another try; a picture that cannot be shown (not an image, cut short) is said to be so.
//
// The page closes with a map for the component that opened it: `refresh` true when the kept
// link was dropped, else the link in use (`imageUrl`, `expiresAt`) with the `orderId` and
// `prescriptionPath` it belongs to.
#pragma once

#include <QDateTime>
#include <QString>

#include "ui/picture.h"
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
  // The storage did not answer: the try-again button shows.
  Q_PROPERTY(bool unreachable READ unreachable NOTIFY changed)
  // The picture is no picture that can be shown.
  Q_PROPERTY(bool cannotShow READ cannotShow NOTIFY changed)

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
  bool unreachable() const { return unreachable_; }
  bool cannotShow() const { return cannotShow_; }

  // The picture did not show from the link, for the reason its status says.
  Q_INVOKABLE void imageFailed(int status);
  // The try-again button: a fresh link, and the picture fetched anew with it.
  Q_INVOKABLE void retry();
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
  bool unreachable_ = false;
  bool cannotShow_ = false;
};

}  // namespace vantor

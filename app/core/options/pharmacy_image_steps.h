// The backend's side of changing and removing the pharmacy's official image (the options
// screen's image card). The steps run to their end whatever becomes of the screen that started
// them, as a logout does: leaving the screen midway leaves no upload that nothing names, no
// document on the old image, and no document emptied while the open replies and the stored
// object still hold the image. Only the screen's own updates are left out when it has gone.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "ui/action_outcome.h"
#include "ui/services.h"

namespace vantor {

// The image changes and removals under way in the program, by pharmacist. An options screen
// opened while one runs shows it running and starts none of its own: two at once could leave
// the open replies on another image than the document.
class PharmacyImageWork : public QObject {
  Q_OBJECT

 public:
  static PharmacyImageWork& instance();
  bool running(const QString& pharmacistId) const { return running_.contains(pharmacistId); }

  // Marks the pharmacist's image work as running for as long as it lives.
  class Running {
   public:
    explicit Running(QString pharmacistId);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    QString pharmacistId_;
  };

 signals:
  void runningChanged();

 private:
  QSet<QString> running_;
};

struct StoredPharmacyImage {
  QString url;
  QString path;
};

// Uploads `bytes` as the pharmacy's new image and writes its link and path into the profile
// document and the local store; `stored` runs then. Then asks the backend to show the new image
// on the open replies and, once they do, deletes the old object (`oldPath`, unless it is the new
// one). Throws when the image was not stored: the upload answered no link (a
// VantorClientException), or the document refused it (its failure; the upload is deleted again).
// A sync or deletion that fails is only logged.
//
// Each step waits a bounded time for its answer and, when it does not come, is checked against
// the server before it counts as done or failed (ui/action_outcome.h); `outcomes` says when that
// happens (it should not end the wait with the screen).
QCoro::Task<StoredPharmacyImage> changeStoredPharmacyImage(
    Services services, QString pharmacistId, QByteArray bytes, QString oldPath,
    std::function<void(const StoredPharmacyImage&)> stored, ActionOutcomeHooks outcomes = {});

// Empties the profile document's image fields, asks the backend to show the default logo on the
// open replies, deletes the object and forgets the image in the local store; `forgotten` runs
// once the image is gone from the document for good. Throws when the removal did not go
// through: the document refused (nothing changed), or the replies were not confirmed (the image
// is put back in the document; should the document refuse that, it stays forgotten).
QCoro::Task<> removeStoredPharmacyImage(Services services, QString pharmacistId, QString oldUrl,
                                        QString oldPath, std::function<void()> forgotten,
                                        ActionOutcomeHooks outcomes = {});

}  // namespace vantor

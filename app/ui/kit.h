// The screen kit of one QML engine: the services that screens' states reach the outside world
// through, the navigation, the message bars, the dialogs and the asset folder. The program
// installs one on its engine at start-up; a test makes one around a test device's services
// and attaches states to it directly.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QUrl>
#include <memory>

#include "ui/dialogs.h"
#include "ui/message_bars.h"
#include "ui/navigator.h"
#include "ui/services.h"

class QQmlEngine;
class QJSEngine;
class QNetworkAccessManager;

namespace vantor {

class PictureStore;

class Kit : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(vantor::Navigator* navigation READ navigation CONSTANT)
  Q_PROPERTY(vantor::MessageBars* messageBars READ messageBars CONSTANT)
  Q_PROPERTY(vantor::Dialogs* dialogs READ dialogs CONSTANT)

 public:
  explicit Kit(Services services, QString assetsFolder = {}, QObject* parent = nullptr);
  ~Kit() override;

  // Makes this the kit of `engine`: QML's `Kit` singleton and every state created by it, and
  // the source of the pictures that its views decode (see picture.h).
  void installOn(QQmlEngine& engine);
  // The kit installed on an engine; null when none is.
  static Kit* of(const QQmlEngine* engine);
  static Kit* create(QQmlEngine* engine, QJSEngine*);

  Services& services() { return services_; }

  // For a program whose first view shows while it still gathers the backend's clients: the
  // services are marked pending until provideServices() hands them over, and servicesReady()
  // finishes then. A kit made with its services has them ready from the start.
  void setServicesPending();
  void provideServices(const Services& services);
  QFuture<void> servicesReady() const { return servicesReady_; }
  Navigator* navigation() { return &navigator_; }
  MessageBars* messageBars() { return &messageBars_; }
  Dialogs* dialogs() { return &dialogs_; }
  // Where the views' pictures are fetched from their links, and kept once decoded.
  QNetworkAccessManager* network();
  PictureStore* pictures() { return pictures_.get(); }

  // The address of a file in the asset folder ("assets/app_start_logo.png").
  Q_INVOKABLE QUrl asset(const QString& path) const;

 private:
  Services services_;
  std::unique_ptr<QPromise<void>> pendingServices_;
  QFuture<void> servicesReady_;
  QString assetsFolder_;
  Navigator navigator_;
  MessageBars messageBars_;
  Dialogs dialogs_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::shared_ptr<PictureStore> pictures_;
};

}  // namespace vantor

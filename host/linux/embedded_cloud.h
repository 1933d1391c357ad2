// The local cloud inside the program: when the build's backend endpoints are on loopback and
// nothing answers there, the program serves them itself, with its data in the per-user data
// folder, so that it needs nothing else to run. The cloud starts on a thread of its own once the
// window shows; the module's backend calls wait for `ready()`. Its code is a library beside the
// program (libvantor_embedded_cloud.so), loaded only when the cloud is to be served.
#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>

class EmbeddedCloud {
 public:
  // Starts finding out whether the local cloud is wanted and missing, and starting it then (once
  // the window shows, see windowShown), on a thread of its own.
  explicit EmbeddedCloud(const QString& dataFolder);
  // Waits for the start to end, then stops the cloud if it serves.
  ~EmbeddedCloud();
  EmbeddedCloud(const EmbeddedCloud&) = delete;
  EmbeddedCloud& operator=(const EmbeddedCloud&) = delete;

  // Finishes once the local cloud serves, or is not wanted, or could not start.
  QFuture<void> ready() const { return ready_; }

  // Lets a wanted cloud load its library and start serving. Called once the window shows: the
  // library's loading would otherwise take turns with the window's own loading of Qt's plug-ins
  // and the application module, and delay the first frame.
  void windowShown();

 private:
  void start(const QString& dataFolder);

  // The running cloud and how to stop it, from its library.
  void* cloud_ = nullptr;
  void (*stop_)(void*) = nullptr;
  std::mutex mutex_;
  std::condition_variable mayLoadChanged_;
  bool mayLoad_ = false;
  bool ending_ = false;
  QPromise<void> started_;
  QFuture<void> ready_;
  std::thread thread_;
};

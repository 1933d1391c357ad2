/*
 * Looks up a scheme's handler in a child process and opens links in a detached one. canLaunch and
 * launch both put the link through checkUrl first and then share findHandler, whose callback
 * fulfils the promise from the event loop; launch goes on to startOpener only if a handler was
 * found.
 */
#include "xdg_url_launcher.h"

#include <QDebug>
#include <QProcess>
#include <QPromise>
#include <QTimer>
#include <memory>

#include "url_rules.h"

namespace vantor::url_launcher {
namespace {

}  // namespace

XdgUrlLauncher::XdgUrlLauncher(XdgLauncherOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

QFuture<bool> XdgUrlLauncher::canLaunch(const QUrl& url) {
  if (checkUrl(url) != UrlVerdict::Allowed) return QtFuture::makeReadyFuture(false);
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  findHandler(url.scheme().toLower(), [promise](bool found) {
    promise->addResult(found);
    promise->finish();
  });
  return promise->future();
}

QFuture<bool> XdgUrlLauncher::launch(const QUrl& url) {
  if (checkUrl(url) != UrlVerdict::Allowed) {
    // Only the scheme is logged, because the rest of a link can hold a phone number or message
    // text.
    qDebug().noquote() << "url_launcher: refused a link of the scheme" << url.scheme();
    return QtFuture::makeReadyFuture(false);
  }
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  // The link is captured by value: the callback runs after launch has returned, when the caller's
  // reference may be gone.
  findHandler(url.scheme().toLower(), [this, promise, url](bool found) {
    if (!found) {
      promise->addResult(false);
    } else if (startOpener(url)) {
      promise->addResult(true);
    } else {
      promise->setException(std::make_exception_ptr(
          UrlLauncherError("The link opener " + options_.xdgOpen.toStdString() + " could not be started")));
    }
    promise->finish();
  });
  return promise->future();
}

void XdgUrlLauncher::findHandler(const QString& scheme, std::function<void(bool)> done) {
  auto* process = new QProcess(this);
  if (options_.environment) process->setProcessEnvironment(*options_.environment);
  process->setProgram(options_.xdgMime);
  process->setArguments(
      {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::SeparateChannels);

  // Whichever comes first (exit, failure to start, the time limit) answers; the rest is ignored.
  auto answer = [process, done = std::move(done), answered = false](bool found) mutable {
    if (answered) return;
    answered = true;
    done(found);
    // Deleted later because this can run inside one of the process's own signals.
    process->deleteLater();
  };
  // The three callbacks must share one answered flag. With a copy each, done could run twice and
  // finish the promise twice.
  auto shared = std::make_shared<decltype(answer)>(std::move(answer));

  connect(process, &QProcess::finished, this, [process, shared](int code, QProcess::ExitStatus status) {
    // xdg-mime can exit with 0 and print nothing when no handler is set, so the output must name a
    // desktop file too.
    const QString handler = QString::fromLocal8Bit(process->readAllStandardOutput()).trimmed();
    (*shared)(status == QProcess::NormalExit && code == 0 && handler.endsWith(u".desktop"));
  });
  connect(process, &QProcess::errorOccurred, this, [this, shared](QProcess::ProcessError error) {
    // Other errors are left alone: a crash, for example, is followed by finished, which gives the
    // answer.
    if (error == QProcess::FailedToStart) {
      qDebug().noquote() << "url_launcher: cannot run" << options_.xdgMime << "to find a link handler";
      (*shared)(false);
    }
  });
  // The process is the timer's context, so deleting it after an early answer also cancels the time
  // limit.
  QTimer::singleShot(options_.lookupTimeoutMs, process, [process, shared] {
    qDebug() << "url_launcher: the handler lookup took too long";
    process->kill();
    (*shared)(false);
  });
  process->start();
}

bool XdgUrlLauncher::startOpener(const QUrl& url) {
  QProcess opener;
  opener.setProgram(options_.xdgOpen);
  opener.setArguments({url.toString(QUrl::FullyEncoded)});
  if (options_.environment) opener.setProcessEnvironment(*options_.environment);
  opener.setStandardInputFile(QProcess::nullDevice());
  // True means that the opener was started; its exit code is not seen.
  return opener.startDetached();
}

}  // namespace vantor::url_launcher

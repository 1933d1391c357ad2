#include "ui/picture.h"

#include <QDebug>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorosignal.h>

#include "ui/kit.h"
#include "ui/picture_decoder.h"

namespace vantor {

namespace {

// A stalled storage says nothing: after this long without progress the picture counts as
// unreachable.
constexpr int kTransferTimeoutMs = 30'000;

struct Fetched {
  PictureProblem problem = PictureProblem::None;
  QByteArray bytes;
};

struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const {
    if (reply) reply->deleteLater();
  }
};

}  // namespace

PictureProblem pictureProblemOf(QNetworkReply::NetworkError error, int httpStatus) {
  if (httpStatus == 0) {
    // No HTTP answer at all: the connection, the name, a time-out, TLS.
    return error == QNetworkReply::NoError ? PictureProblem::CannotShow : PictureProblem::Unreachable;
  }
  if (httpStatus >= 200 && httpStatus < 300) return PictureProblem::None;
  // The storage refuses a link whose time is up (403 here, 400 for the service's signed links)
  // or whose signature does not hold: a fresh link is the remedy.
  if (httpStatus == 400 || httpStatus == 401 || httpStatus == 403) return PictureProblem::LinkExpired;
  // Passing trouble of the service: trying again may help.
  if (httpStatus == 408 || httpStatus == 429 || httpStatus >= 500) return PictureProblem::Unreachable;
  // Gone (404, 410), or any other refusal: no link will show it.
  return PictureProblem::CannotShow;
}

// ---- the store ----

QUrl PictureStore::add(const QImage& image) {
  QMutexLocker lock(&mutex_);
  const QString token = QString::number(++next_);
  images_.insert(token, image);
  return QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(kProviderId), token));
}

void PictureStore::remove(const QUrl& source) {
  QMutexLocker lock(&mutex_);
  images_.remove(source.path().mid(1));
}

QImage PictureStore::image(const QString& token) const {
  QMutexLocker lock(&mutex_);
  return images_.value(token);
}

int PictureStore::size() const {
  QMutexLocker lock(&mutex_);
  return static_cast<int>(images_.size());
}

PictureImageProvider::PictureImageProvider(std::shared_ptr<PictureStore> store)
    : QQuickImageProvider(QQuickImageProvider::Image), store_(std::move(store)) {}

QImage PictureImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
  const QImage image = store_->image(id);
  if (size) *size = image.size();
  return image;
}

// ---- the picture ----

Picture::~Picture() { release(); }

void Picture::start() {
  running_ = true;
  restart();
}

void Picture::setLink(const QUrl& link) {
  if (link == link_) return;
  link_ = link;
  emit linkChanged();
  if (running_) restart();
}

void Picture::setBound(const QSize& bound) {
  if (bound == bound_) return;
  bound_ = bound;
  emit boundChanged();
  // Fetched while the view had no size yet, or shown larger now than it was decoded for.
  if (running_ && !decoding_ && !bytes_.isEmpty() &&
      (status_ == Status::Loading || (status_ == Status::Ready && wantsLargerDecode())))
    launch(decode(generation_));
}

void Picture::setCover(bool cover) {
  if (cover == cover_) return;
  cover_ = cover;
  emit boundChanged();
}

void Picture::reload() {
  if (running_) restart();
}

void Picture::release() {
  if (!source_.isEmpty() && attached()) kit().pictures()->remove(source_);
  source_.clear();
  image_ = QImage();
}

void Picture::setStatus(Status status) {
  if (status == status_ && status != Status::Ready) return;
  status_ = status;
  emit statusChanged();
}

void Picture::restart() {
  ++generation_;
  release();
  bytes_.clear();
  decoding_ = false;
  if (link_.isEmpty()) {
    setStatus(Status::Empty);
    return;
  }
  setStatus(Status::Loading);
  launch(fetch(generation_));
}

QCoro::Task<> Picture::fetch(std::uint64_t generation) {
  QNetworkRequest request(link_);
  request.setTransferTimeout(kTransferTimeoutMs);
  std::unique_ptr<QNetworkReply, ReplyDeleter> reply(kit().network()->get(request));
  QNetworkReply* answer = reply.get();
  // More than any picture to show: the download stops there.
  connect(answer, &QNetworkReply::downloadProgress, answer, [answer](qint64 received, qint64 total) {
    if (received > kMostBytes || total > kMostBytes) {
      answer->setProperty("tooLarge", true);
      answer->abort();
    }
  });
  if (!answer->isFinished()) {
    // Made outside the co_await expression: GCC 12 mishandles temporaries inside one.
    QCoro::Task<> finished = [](QNetworkReply* r) -> QCoro::Task<> {
      co_await qCoro(r, &QNetworkReply::finished);
    }(answer);
    co_await guarded(std::move(finished));
  }
  if (generation != generation_) co_return;

  const int httpStatus = answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  PictureProblem problem = pictureProblemOf(answer->error(), httpStatus);
  if (answer->property("tooLarge").toBool()) problem = PictureProblem::CannotShow;
  if (problem == PictureProblem::None && answer->error() != QNetworkReply::NoError)
    problem = PictureProblem::Unreachable;  // an answer that broke off on its way
  switch (problem) {
    case PictureProblem::LinkExpired:
      setStatus(Status::LinkExpired);
      co_return;
    case PictureProblem::CannotShow:
      setStatus(Status::CannotShow);
      co_return;
    case PictureProblem::Unreachable:
      qDebug().noquote() << "a picture could not be fetched:" << answer->errorString();
      setStatus(Status::Unreachable);
      co_return;
    case PictureProblem::None:
      break;
  }
  bytes_ = answer->readAll();
  if (!bound_.isEmpty()) co_await decode(generation);
}

// Decoded smaller than the view now shows it, and the picture has more pixels to give.
bool Picture::wantsLargerDecode() const {
  if (image_.isNull() || !original_.isValid()) return false;
  const QSize wanted = decodedSize(original_, bound_, cover_);
  return wanted.width() > image_.width() || wanted.height() > image_.height();
}

QCoro::Task<> Picture::decode(std::uint64_t generation) {
  decoding_ = true;
  const QSize bound = bound_;
  const bool cover = cover_;
  struct Decoded {
    QImage image;
    QSize original;
  };
  QFuture<Decoded> work = QtConcurrent::run([bytes = bytes_, bound, cover] {
    Decoded result;
    result.image = decodePicture(bytes, bound, cover, &result.original);
    return result;
  });
  const Decoded decoded = co_await guarded(std::move(work));
  if (generation != generation_) co_return;
  decoding_ = false;
  const QImage& image = decoded.image;
  if (image.isNull()) {
    bytes_.clear();
    setStatus(Status::CannotShow);
    co_return;
  }
  release();
  image_ = image;
  original_ = decoded.original;
  source_ = kit().pictures()->add(image);
  setStatus(Status::Ready);
  // The view grew while this was decoded.
  if (wantsLargerDecode()) launch(decode(generation_));
}

}  // namespace vantor

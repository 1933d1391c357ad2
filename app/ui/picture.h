// A picture from a link (the short-lived links of prescription and chat images), fetched and
// decoded by the program itself rather than by an Image element, so that a view can say why a
// picture does not show: its link ran out, it is no picture the program can show, or the
// service could not be reached. It is decoded no larger than the view shows it.
//
// In QML (module Vantor.Ui):
//
//   Picture {
//       id: picture
//       link: state.imageUrl                       // empty: nothing
//       bound: Qt.size(area.width * Screen.devicePixelRatio, 180 * Screen.devicePixelRatio)
//   }
//   Image { source: picture.source; fillMode: Image.PreserveAspectFit }   // once Ready
//   ... picture.status === Picture.LinkExpired ...
//
// Until the view has laid itself out (an empty bound) the picture is fetched but not decoded.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QNetworkReply>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

#include "ui/screen_state.h"

class QNetworkAccessManager;

namespace vantor {

enum class PictureProblem {
  None,
  LinkExpired,  // the storage refused the link: it ran out (or was never good)
  CannotShow,   // the answer is no picture that can be shown: not an image, cut short, too large, gone
  Unreachable,  // no answer from the storage, or a passing failure of it: worth trying again
};

// What the answer to a picture's download says: the decision between a link that ran out, a
// picture that cannot be shown and a service that could not be reached. `httpStatus` is 0 when
// no HTTP answer came.
PictureProblem pictureProblemOf(QNetworkReply::NetworkError error, int httpStatus);

// The decoded pictures that views show, by token, and the image provider through which Image
// elements reach them ("image://vantor-picture/<token>").
class PictureStore {
 public:
  static constexpr char kProviderId[] = "vantor-picture";
  QUrl add(const QImage& image);
  void remove(const QUrl& source);
  QImage image(const QString& token) const;
  int size() const;

 private:
  mutable QMutex mutex_;
  QHash<QString, QImage> images_;
  std::uint64_t next_ = 0;
};

class PictureImageProvider : public QQuickImageProvider {
 public:
  explicit PictureImageProvider(std::shared_ptr<PictureStore> store);
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  std::shared_ptr<PictureStore> store_;
};

class Picture : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QUrl link READ link WRITE setLink NOTIFY linkChanged)
  // The size the view shows the picture at, in device pixels.
  Q_PROPERTY(QSize bound READ bound WRITE setBound NOTIFY boundChanged)
  // The view crops the picture to fill its box: it is decoded to cover the bound, not to fit.
  Q_PROPERTY(bool cover READ cover WRITE setCover NOTIFY boundChanged)
  Q_PROPERTY(Status status READ status NOTIFY statusChanged)
  // The picture could not be had: a link that ran out, a picture that cannot show or a storage
  // that was not reached.
  Q_PROPERTY(bool failed READ failed NOTIFY statusChanged)
  // The decoded picture for an Image element; empty unless Ready.
  Q_PROPERTY(QUrl source READ source NOTIFY statusChanged)

 public:
  enum class Status { Empty, Loading, Ready, LinkExpired, CannotShow, Unreachable };
  Q_ENUM(Status)

  using ScreenState::ScreenState;
  ~Picture() override;

  QUrl link() const { return link_; }
  void setLink(const QUrl& link);
  QSize bound() const { return bound_; }
  void setBound(const QSize& bound);
  bool cover() const { return cover_; }
  void setCover(bool cover);
  Status status() const { return status_; }
  bool failed() const {
    return status_ == Status::LinkExpired || status_ == Status::CannotShow || status_ == Status::Unreachable;
  }
  QUrl source() const { return source_; }
  // The decoded picture (null unless Ready).
  QImage image() const { return image_; }

  // Fetches the picture again from its link.
  Q_INVOKABLE void reload();

  // Downloads at most this much: anything larger is no picture to show.
  static constexpr qint64 kMostBytes = 64 * 1024 * 1024;

 signals:
  void linkChanged();
  void boundChanged();
  void statusChanged();

 protected:
  void start() override;

 private:
  void restart();
  void setStatus(Status status);
  void release();
  QCoro::Task<> fetch(std::uint64_t generation);
  QCoro::Task<> decode(std::uint64_t generation);
  bool wantsLargerDecode() const;

  QUrl link_;
  QSize bound_;
  bool cover_ = false;
  Status status_ = Status::Empty;
  QUrl source_;
  QImage image_;
  QByteArray bytes_;
  QSize original_;  // the picture's own size, once decoded
  bool decoding_ = false;
  bool running_ = false;
  // Grows with every new fetch: work begun for an earlier link leaves the picture alone.
  std::uint64_t generation_ = 0;
};

}  // namespace vantor

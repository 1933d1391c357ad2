// A point in time as the document database stores it: seconds and nanoseconds since the Unix
// epoch, in UTC. Documents read through the plug-in carry these for timestamp fields.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <cstdint>

namespace vantor::firestore {

struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;

  QDateTime toDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanos / 1000000, Qt::UTC);
  }
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

}  // namespace vantor::firestore

Q_DECLARE_METATYPE(vantor::firestore::Timestamp)

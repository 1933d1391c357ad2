// The public statistics (`app_stats/public`): how many registered patients each governorate has.
#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

#include "vantor/firestore/firestore.h"

namespace vantor {

struct PublicStats {
  // `active_patients_by_governorate`; empty when absent or not a map.
  QVariantMap activePatientsByGovernorate;

  // The governorate's count, truncated to a whole number; none when the document, the map or
  // the entry is absent, or the entry holds no finite number (a text, a Boolean, ...).
  std::optional<qint64> activePatients(const QString& governorate) const;

  // A missing document has no counts.
  static PublicStats fromSnapshot(const firestore::DocumentSnapshot& snapshot);
  static PublicStats fromData(const QVariantMap& data);
};

}  // namespace vantor

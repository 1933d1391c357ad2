#include "desk/records/public_stats.h"

#include <cmath>
#include <limits>

#include "desk/records/record_fields.h"

namespace vantor {

std::optional<qint64> PublicStats::activePatients(const QString& governorate) const {
  auto it = activePatientsByGovernorate.constFind(governorate);
  if (it == activePatientsByGovernorate.cend()) return std::nullopt;
  switch (it->metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return it->toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      const qulonglong count = it->toULongLong();
      if (count > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) return std::nullopt;
      return static_cast<qint64>(count);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      const double count = std::trunc(it->toDouble());
      // Beyond what a 64-bit count holds (and for infinities and NaN) there is no count to show.
      if (!std::isfinite(count) || std::fabs(count) >= 9.2e18) return std::nullopt;
      return static_cast<qint64>(count);
    }
    default:
      return std::nullopt;
  }
}

PublicStats PublicStats::fromData(const QVariantMap& data) {
  return {recordMap(data.value(QStringLiteral("active_patients_by_governorate")))};
}

PublicStats PublicStats::fromSnapshot(const firestore::DocumentSnapshot& snapshot) {
  return snapshot.exists() ? fromData(snapshot.data()) : PublicStats();
}

}  // namespace vantor

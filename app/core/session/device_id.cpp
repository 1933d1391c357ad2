#include "core/session/device_id.h"

#include <QRandomGenerator>

#include "core/functions/failures.h"
#include "core/session/session_internal.h"
#include "core/session/store_keys.h"
#include "ui/local_store.h"

namespace vantor {

QString newLocalDeviceId() {
  // QRandomGenerator::system() draws from the operating system's secure source.
  QString id = QStringLiteral("dev_");
  id.reserve(4 + 64);
  for (int i = 0; i < 32; ++i) {
    const quint32 byte = QRandomGenerator::system()->bounded(256u);
    id += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
  }
  return id;
}

QString getLocalDeviceId(Services& services) {
  LocalStore& store = session_detail::storeOf(services);
  const QString stored = store.getString(keys::localDeviceId).value_or(QString()).trimmed();
  if (!stored.isEmpty()) return stored;
  const QString made = newLocalDeviceId();
  store.setString(keys::localDeviceId, made);
  return made;
}

QString getKeptLocalDeviceId(Services& services) {
  const QString id = getLocalDeviceId(services);
  LocalStore& store = session_detail::storeOf(services);
  // A refused write of it may have been followed by room on the disk: try again.
  if (!store.isKept(keys::localDeviceId)) store.sync();
  if (!store.isKept(keys::localDeviceId)) throw MessageFailure(deviceIdNotKeptMessage());
  return id;
}

QString deviceIdNotKeptMessage() {
  return QStringLiteral("تعذر حفظ معرف هذا الجهاز على القرص. وفّر مساحة فارغة ثم أعد المحاولة.");
}

}  // namespace vantor

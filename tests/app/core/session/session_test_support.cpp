/*
 * Registers, asks and waits on behalf of the session tests, turning backend answers and exceptions
 * into plain values they can compare.
 */
#include "session_test_support.h"

namespace vantor::testing {

Json sessionAnswer(const TestCloud::Pharmacy& pharmacy) {
  return Json{{"customToken", pharmacy.customToken.toStdString()},
              {"sessionSecret", pharmacy.sessionSecret.toStdString()},
              {"profileId", pharmacy.pharmacistId.toStdString()}};
}

bool backendAcceptsSecret(TestCloud& cloud, const TestCloud::Pharmacy& pharmacy, const QString& secret) {
  try {
    // Makes the same exchange a device makes at start-up, with the role fixed to pharmacist.
    cloud.call("restoreDeviceSession", {{"role", "pharmacist"},
                                        {"profileId", pharmacy.pharmacistId.toStdString()},
                                        {"deviceId", pharmacy.deviceId.toStdString()},
                                        {"sessionSecret", secret.toStdString()}});
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::exception_ptr failureOf(QCoro::Task<> task) {
  try {
    await(std::move(task));
  } catch (...) {
    // The pointer keeps the exception alive after the handler ends, so callers can still read its
    // code and message.
    return std::current_exception();
  }
  return {};
}

TestCloud::PharmacySeed pharmacySeed() {
  return {QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")};
}

}  // namespace vantor::testing

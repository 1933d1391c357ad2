// What the data service's tests stand on: the local cloud, one device signed in as a registered
// pharmacy of Baghdad, and the patient side to post requests for it.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <optional>
#include <string>

#include "core/data/prescription_access.h"
#include "core/functions/function_transport.h"
#include "test_cloud.h"
#include "vantor/cloud/tool.h"

namespace vantor::testing {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

class DataServiceFixture : public ::testing::Test {
 protected:
  DataServiceFixture() {
    PrescriptionAccessCache::process().reset();
    pharmacy =
        cloud.registerPharmacy(device, {QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")});
    device.signIn(pharmacy.customToken);
  }
  ~DataServiceFixture() override { PrescriptionAccessCache::process().reset(); }

  // A patient's request addressed to Baghdad, optionally with a prescription image.
  std::string postRequest(std::optional<std::string> image = std::nullopt,
                          const std::string& governorate = "بغداد") {
    if (patientId.empty()) {
      cloud::tool::NewPatient patient;
      patient.name = "سارة أحمد";
      patient.phone = "07901234567";
      patient.governorate = "بغداد";
      patient.address = "الكرادة، شارع 62";
      patient.age = 34;
      patientId = cloud.tool().CreatePatient(patient);
    }
    cloud::tool::NewRequest request;
    request.patient_id = patientId;
    request.governorate = governorate;
    request.note = "أموكسيسيلين 500";
    request.delivery_note = "الطابق الثاني";
    request.image = std::move(image);
    return cloud.tool().PostRequest(request);
  }

  // Another pharmacy of Baghdad, signed in on a device of its own. The function transports
  // follow the device made current last.
  TestCloud::Pharmacy signInOther(TestDevice& other, const QString& name = QStringLiteral("صيدلية الشفاء"),
                                  const QString& phone = QStringLiteral("07711112222")) {
    const auto registered = cloud.registerPharmacy(other, {name, phone});
    other.signIn(registered.customToken);
    return registered;
  }

  TestCloud cloud;
  TestDevice device{cloud};
  TestCloud::Pharmacy pharmacy;
  std::string patientId;
};

// Points the function transports at another server for a while.
class TransportAimedAt {
 public:
  explicit TransportAimedAt(const QString& baseUrl) : saved_(functionTransportSettings()) {
    FunctionTransportSettings settings = saved_;
    settings.baseUrl = baseUrl;
    setFunctionTransportSettings(settings);
  }
  ~TransportAimedAt() { setFunctionTransportSettings(saved_); }
  TransportAimedAt(const TransportAimedAt&) = delete;
  TransportAimedAt& operator=(const TransportAimedAt&) = delete;

 private:
  FunctionTransportSettings saved_;
};

}  // namespace vantor::testing

// What the order lists' tests stand on: one local cloud for the whole suite, a device signed in
// as a registered pharmacy of Baghdad that delivers, a second device of the same pharmacy, a
// patient, and the patient side to bring orders into every state the lists show.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <optional>
#include <string>

#include "core/app_translations.h"
#include "core/date_utils.h"
#include "core/vantor_app.h"
#include "counting_database.h"
#include "desk/records/order_document.h"
#include "desk/records/order_status.h"
#include "desk/records/record_writes.h"
#include "test_cloud.h"
#include "ui/kit.h"
#include "vantor/cloud/tool.h"

namespace vantor::testing {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

class OrderListsFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cloud_ = new TestCloud;
    device_ = new TestDevice(*cloud_);
    TestCloud::PharmacySeed seed{QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")};
    seed.hasDelivery = true;
    pharmacy_ = cloud_->registerPharmacy(*device_, seed);
    device_->signIn(pharmacy_.customToken);
    // The same pharmacy on a second device (another computer at the counter).
    secondDevice_ = new TestDevice(*cloud_);
    secondDevice_->signIn(
        cloud_->mintCustomToken(pharmacy_.pharmacistId, {{"role", "pharmacist"},
                                                         {"profile_id", pharmacy_.pharmacistId.toStdString()},
                                                         {"device_id", pharmacy_.deviceId.toStdString()}}));
    device_->makeCurrent();

    cloud::tool::NewPatient patient;
    patient.name = "علي حسن";
    patient.phone = "07711112222";
    patient.governorate = "بغداد";
    patient.address = "الكرادة، شارع 62";
    patient.area = "الكرادة";
    patient.age = 34;
    patientId_ = cloud_->tool().CreatePatient(patient);
  }
  static void TearDownTestSuite() {
    delete secondDevice_;
    delete device_;
    delete cloud_;
  }

  void SetUp() override { VantorApp::instance().assignLanguageCode(QStringLiteral("ar")); }
  void TearDown() override {
    VantorApp::instance().assignLanguageCode(QStringLiteral("ar"));
    // Reads a screen started (a card's contact) finish before the next test, and long before
    // the application goes: a read still on its way when it goes would be failed by the
    // database client from inside the application's own teardown.
    spinFor(std::chrono::milliseconds(300));
  }

  static TestCloud& cloud() { return *cloud_; }
  static TestDevice& device() { return *device_; }
  static TestDevice& secondDevice() { return *secondDevice_; }
  static const QString& me() { return pharmacy_.pharmacistId; }
  static QVariantMap profile() {
    return {{QStringLiteral("pharmacy_name"), pharmacy_.pharmacyName},
            {QStringLiteral("pharmacist_phone"), pharmacy_.phone}};
  }

  // ---- the patient side ----

  static QString postRequest(bool deliveryNow = false, std::optional<std::string> image = std::nullopt) {
    cloud::tool::NewRequest request;
    request.patient_id = patientId_;
    request.governorate = "بغداد";
    request.note = "أموكسيسيلين 500";
    request.delivery_note = "  الطابق الثاني ";
    request.delivery_now_requested = deliveryNow;
    request.image = std::move(image);
    return qs(cloud_->tool().PostRequest(request));
  }
  // An order this pharmacy replied to and the patient selected it for.
  static QString selectedOrder(bool delivery, bool deliveryNow = false,
                               std::optional<std::string> image = std::nullopt) {
    const QString id = postRequest(deliveryNow, std::move(image));
    cloud_->call("respondToOrderSecure",
                 {{"orderId", id.toStdString()}, {"replyType", "يتوفر العلاج الكامل"}, {"priority", 0}},
                 pharmacy_);
    cloud_->tool().SelectPharmacy(id.toStdString(), me().toStdString(), delivery);
    return id;
  }
  static QString outForDelivery() {
    const QString id = selectedOrder(true);
    const OrderDocument order = readOrder(id);
    apply(handedToCourierUpdate(order.reference, QDateTime::currentDateTime(), courierNoticeFor(order, {})));
    return id;
  }
  static QString cancellationRequested() {
    const QString id = selectedOrder(true);
    cloud_->tool().RequestDeliveryCancellation(id.toStdString());
    return id;
  }
  static QString finished(const QString& status) {
    const QDateTime now = QDateTime::currentDateTime();
    if (status == order_status::kDelivered) {
      const QString id = outForDelivery();
      cloud_->tool().ConfirmDelivery(id.toStdString());
      return id;
    }
    if (status == order_status::kCanceledByPatient) {
      const QString id = cancellationRequested();
      await(runDeliveryCancellationConfirmation(device_->database(), readOrder(id).reference, me(), now));
      return id;
    }
    const QString id = selectedOrder(false);
    const auto ref = readOrder(id).reference;
    apply(status == order_status::kNoShow ? notCollectedUpdate(ref, now) : dispensedUpdate(ref, now));
    return id;
  }

  // ---- reading and writing as this pharmacy ----

  static OrderDocument readOrder(const QString& id) {
    auto& database = device_->database();
    return OrderDocument::fromSnapshot(await(database.get(database.doc(QStringLiteral("orders/") + id))));
  }
  static void apply(const DocumentUpdate& update) { await(update.applyTo(device_->database())); }
  // The order as the server holds it.
  static nlohmann::json stored(const QString& id) { return *cloud_->document("orders/" + id.toStdString()); }

  static inline TestCloud* cloud_ = nullptr;
  static inline TestDevice* device_ = nullptr;
  static inline TestDevice* secondDevice_ = nullptr;
  static inline TestCloud::Pharmacy pharmacy_;
  static inline std::string patientId_;
};

// The message bar on show, and nothing queued behind it.
struct ShownBar {
  MessageBars::Kind kind;
  QString text;
};
inline std::optional<ShownBar> onlyBar(MessageBars& bars) {
  if (!bars.showing()) return std::nullopt;
  return ShownBar{bars.kind(), bars.text()};
}

}  // namespace vantor::testing

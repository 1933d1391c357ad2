// What the dashboard's tests stand on: the local cloud, one device signed in as a registered
// pharmacy of Baghdad with its identifier stored, a kit over that device's services (with a
// database client the tests can make fail), and writes made on the server's side as the
// backend and the administration make them.
#pragma once

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include <google/firestore/v1/firestore.pb.h>

#include "callable_test_server.h"
#include "core/functions/function_transport.h"
#include "core/routes.h"
#include "core/session/store_keys.h"
#include "desk/home/pharmacist_home_screen_state.h"
#include "scripted_database.h"
#include "test_cloud.h"
#include "ui/kit.h"
#include "ui/local_store.h"
#include "vantor/cloud/local_cloud.h"
#include "vantor/cloud/tool.h"

namespace vantor::testing {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// Every message bar shown, in order, each with the last text it showed (a counting bar's count
// grows in place).
class ShownBars {
 public:
  struct Bar {
    MessageBars::Kind kind;
    QString text;
    friend bool operator==(const Bar&, const Bar&) = default;
  };
  explicit ShownBars(MessageBars& bars) : bars_(bars) {
    QObject::connect(&bars, &MessageBars::currentChanged, &bars, [this] {
      if (!bars_.showing()) return;
      if (bars_.serial() != lastSerial_) {
        lastSerial_ = bars_.serial();
        shown.push_back({bars_.kind(), bars_.text()});
      } else {
        shown.back().text = bars_.text();
      }
    });
  }
  // Shows every queued bar at once instead of waiting for each one's time.
  void drain() {
    while (bars_.showing()) bars_.dismiss();
  }
  std::vector<Bar> shown;

 private:
  MessageBars& bars_;
  int lastSerial_ = 0;
};

// Points the function transports at another server for a while.
class FunctionsAimedAt {
 public:
  explicit FunctionsAimedAt(const QString& baseUrl) : saved_(functionTransportSettings()) {
    FunctionTransportSettings settings = saved_;
    settings.baseUrl = baseUrl;
    setFunctionTransportSettings(settings);
  }
  ~FunctionsAimedAt() { setFunctionTransportSettings(saved_); }
  FunctionsAimedAt(const FunctionsAimedAt&) = delete;
  FunctionsAimedAt& operator=(const FunctionsAimedAt&) = delete;

 private:
  FunctionTransportSettings saved_;
};

// A callable answer of the scripted server: {"result": <result>}.
inline ServerScript dutyAnswer(const std::string& result, std::chrono::milliseconds delay = {}) {
  ServerScript script;
  script.body = QByteArray::fromStdString("{\"result\":" + result + "}");
  script.headDelay = delay;
  return script;
}

// Public throughout: the tables' rows act on it through plain functions.
class HomeFixture : public ::testing::Test {
 public:
  HomeFixture() {
    pharmacy =
        cloud.registerPharmacy(device, {QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")});
    device.signIn(pharmacy.customToken);
    device.store().setString(keys::pharmacistUid, pharmacy.pharmacistId);
    Services services = device.services();
    services.database = &database;
    kit = std::make_unique<Kit>(services);
    // The dashboard is the page on show, as after login.
    kit->navigation()->replaceAll(routes::pharmacistHome());
    bars = std::make_unique<ShownBars>(*kit->messageBars());
  }

  ~HomeFixture() override {
    // A dashboard that went while its stopped-account dialog showed still clears the session.
    kit->dialogs()->closeAll();
    spinFor(std::chrono::milliseconds(200));
  }

  std::unique_ptr<PharmacistHomeScreenState> startDashboard() {
    auto home = std::make_unique<PharmacistHomeScreenState>();
    home->attach(*kit);
    return home;
  }
  // Starts it and waits until it shows the dashboard.
  std::unique_ptr<PharmacistHomeScreenState> showDashboard() {
    auto home = startDashboard();
    const bool shown = spinUntil([&] { return !home->loading() && !home->busy(); });
    EXPECT_TRUE(shown);
    EXPECT_EQ(home->errorText(), QString());
    return home;
  }

  std::string id() const { return pharmacy.pharmacistId.toStdString(); }
  std::string ownDocumentPath() const { return "pharmacists/" + id(); }

  // The device's duty state at the backend.
  void setDeviceOnDuty(bool onDuty) {
    cloud.call("setPharmacistDeviceDutyStatus", {{"profileId", id()}, {"isOnDuty", onDuty}}, pharmacy);
  }

  // ---- the server's own writes ----

  static std::string documentName(const std::string& path) {
    return "projects/vantor-local/databases/(default)/documents/" + path;
  }
  void serverCommit(const std::vector<google::firestore::v1::Write>& writes) {
    google::firestore::v1::CommitRequest request;
    request.set_database("projects/vantor-local/databases/(default)");
    for (const auto& write : writes) *request.add_writes() = write;
    google::firestore::v1::CommitResponse response;
    const grpc::Status status = cloud.cloud().database().Commit(request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
  }
  static google::firestore::v1::Write removal(const std::string& path) {
    google::firestore::v1::Write write;
    write.set_delete_(documentName(path));
    return write;
  }
  // Sets some text fields of an existing document.
  static google::firestore::v1::Write textFields(
      const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    google::firestore::v1::Write write;
    write.mutable_update()->set_name(documentName(path));
    for (const auto& [name, value] : fields) {
      (*write.mutable_update()->mutable_fields())[name].set_string_value(value);
      write.mutable_update_mask()->add_field_paths(name);
    }
    write.mutable_current_document()->set_exists(true);
    return write;
  }
  // An unread order event for this pharmacy, as the backend raises them.
  google::firestore::v1::Write orderEvent(const std::string& eventId, const std::string& type) const {
    google::firestore::v1::Write write;
    write.mutable_update()->set_name(documentName("pharmacy_order_events/" + eventId));
    auto& fields = *write.mutable_update()->mutable_fields();
    fields["pharmacy_id"].set_string_value(id());
    fields["order_id"].set_string_value("order_" + eventId);
    fields["type"].set_string_value(type);
    fields["read"].set_boolean_value(false);
    return write;
  }
  // `count` events of one type, committed in a few batches; their identifiers.
  std::vector<std::string> raiseOrderEvents(int count, const std::string& type, const std::string& prefix) {
    std::vector<std::string> ids;
    std::vector<google::firestore::v1::Write> writes;
    for (int i = 0; i < count; ++i) {
      ids.push_back(prefix + std::to_string(i));
      writes.push_back(orderEvent(ids.back(), type));
      if (writes.size() == 200 || i + 1 == count) {
        serverCommit(writes);
        writes.clear();
      }
    }
    return ids;
  }
  bool eventRead(const std::string& eventId) {
    const auto event = cloud.document("pharmacy_order_events/" + eventId);
    return event && event->value("read", false);
  }

  TestCloud cloud;
  TestDevice device{cloud};
  TestCloud::Pharmacy pharmacy;
  ScriptedDatabase database{device.database()};
  std::unique_ptr<Kit> kit;
  std::unique_ptr<ShownBars> bars;
};

}  // namespace vantor::testing

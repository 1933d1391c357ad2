// The data service against the local cloud: replies and their withdrawal, hiding a request,
// the duty state, the phone and account-code changes, and the patient's private contact.
#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "callable_test_server.h"
#include "core/data/database_service.h"
#include "core/data/order_private_contact.h"
#include "core/functions/error_messages.h"
#include "data_fixture.h"
#include "vantor/firestore/firestore.h"

namespace vantor {
namespace {

using testing::await;
using testing::DataServiceFixture;
using testing::qs;
using testing::TestDevice;

// The failure of type E that the task ends with.
template <typename E, typename T>
E failureOf(QCoro::Task<T> task) {
  // Only an E is caught. A failure of another type passes through and fails the test with its own
  // message, so a caller also checks the type of the error.
  try {
    await(std::move(task));
  } catch (const E& failure) {
    return failure;
  }
  // Stands outside the try block, so a task that succeeds is reported as such even if E were a
  // type that matches this exception.
  throw std::runtime_error("the task did not fail");
}

// Compares in UTF-8. A null value has no elements, so a field that is not there gives false.
bool holds(const nlohmann::json& array, const QString& value) {
  for (const auto& element : array)
    if (element == value.toStdString()) return true;
  return false;
}

using DataService = DataServiceFixture;

// Three kinds with two fees each make six replies. Each pass posts its own order, because a reply
// is stored under the pharmacy's id and a second one to the same order would land on the same
// document.
TEST_F(DataService, EveryReplyKindReachesTheCloudWithOrWithoutADeliveryFee) {
  struct Kind {
    const char* replyType;
    int priority;
  };
  // The caller passes the priority beside the reply type, and both must be stored as given.
  const Kind kinds[] = {{"يتوفر العلاج الكامل", 0}, {"يتوفر شركة ثانية", 1}, {"يتوفر قسم من العلاج", 2}};
  const std::optional<std::int64_t> fees[] = {std::nullopt, 2500};
  DatabaseService service(device.services());
  for (const Kind& kind : kinds) {
    for (const auto& fee : fees) {
      SCOPED_TRACE(std::string(kind.replyType) + (fee ? " with a fee" : " without a fee"));
      const std::string order = postRequest();
      const Json answer = await(service.respondToOrder(qs(order), QString::fromUtf8(kind.replyType),
                                                       kind.priority, QStringLiteral("السعر 7000"), fee));
      // The default is false, so an answer without the key fails here.
      EXPECT_EQ(answer.value("success", false), true);

      const auto reply =
          cloud.document("orders/" + order + "/responses/" + pharmacy.pharmacistId.toStdString());
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ((*reply)["reply_type"], kind.replyType);
      EXPECT_EQ((*reply)["priority"], kind.priority);
      EXPECT_EQ((*reply)["note"], "السعر 7000");
      // Without a fee the key is not sent at all, and the backend records none.
      EXPECT_EQ((*reply)["delivery_fee"], fee ? nlohmann::json(*fee) : nlohmann::json());
      // The order itself also lists who replied, apart from the reply document, and the two must
      // agree.
      EXPECT_TRUE(
          holds((*cloud.document("orders/" + order))["responded_pharmacy_ids"], pharmacy.pharmacistId));
    }
  }
}

// A reply leaves two traces, its own document and the pharmacy's id in the order's list, and the
// withdrawal must remove both.
TEST_F(DataService, AWithdrawnReplyLeavesTheOrderAndASecondWithdrawalIsRefused) {
  DatabaseService service(device.services());
  const std::string order = postRequest();
  await(service.respondToOrder(qs(order), QStringLiteral("يتوفر العلاج الكامل"), 0, QString()));

  const Json answer = await(service.withdrawPharmacyResponse(qs(order)));
  EXPECT_EQ(answer.value("success", false), true);
  EXPECT_FALSE(cloud.document("orders/" + order + "/responses/" + pharmacy.pharmacistId.toStdString()));
  EXPECT_FALSE(holds((*cloud.document("orders/" + order))["responded_pharmacy_ids"], pharmacy.pharmacistId));

  // The service's transport reports the server's refusal as a plain error with its code.
  const auto refused = failureOf<PlainError>(service.withdrawPharmacyResponse(qs(order)));
  // The error's text carries the code with a "callable-" prefix, and _firebaseErrorCode gives it
  // back without one: "callable-failed-precondition: ..." becomes "failed-precondition".
  EXPECT_TRUE(refused.text().startsWith(QStringLiteral("callable-failed-precondition: "))) << refused.what();
  EXPECT_EQ(_firebaseErrorCode(refused), QStringLiteral("failed-precondition"));
}

TEST_F(DataService, AHiddenRequestNamesThePharmacyOnce) {
  DatabaseService service(device.services());
  const std::string order = postRequest();
  await(service.ignoreOrderForPharmacist(qs(order), pharmacy.pharmacistId));
  // Hiding it again must succeed and add nothing; the comparison with a one-element array would
  // show a duplicate.
  await(service.ignoreOrderForPharmacist(qs(order), pharmacy.pharmacistId));
  EXPECT_EQ((*cloud.document("orders/" + order))["ignored_by"],
            nlohmann::json::array({pharmacy.pharmacistId.toStdString()}));
}

TEST_F(DataService, TheDutySwitchIsConfirmedByTheServer) {
  DatabaseService service(device.services());
  // Going through both values means that at least one pass changes the stored state, whatever it
  // was at the start.
  for (const bool onDuty : {true, false}) {
    SCOPED_TRACE(onDuty ? "on duty" : "off duty");
    const Json answer = await(service.setPharmacistDutyStatus(pharmacy.pharmacistId, onDuty));
    // The default is the opposite of what was asked, so a missing key fails in both passes: when
    // true is asked, it reads as false.
    EXPECT_EQ(answer.value("pharmacyIsOnDuty", !onDuty), onDuty);
    EXPECT_EQ((*cloud.document("pharmacists/" + pharmacy.pharmacistId.toStdString()))["is_on_duty"], onDuty);
  }
}

// Three operations with three answers each make nine calls. Each must end in the operation's own
// message, though the server replied without an error.
TEST_F(DataService, AnAnswerThatDoesNotConfirmIsAFailure) {
  testing::CallableTestServer server;
  // Declared after the server, so the earlier transport settings are back in place before the
  // server is destroyed.
  testing::TransportAimedAt aimed(server.baseUrl());
  DatabaseService service(device.services());
  using Operation = std::function<QCoro::Task<Json>()>;
  // The calls are kept as functions because a task runs once, and each operation is needed anew
  // for every answer.
  const struct {
    const char* name;
    Operation run;
    QString failure;
  } operations[] = {
      {"reply",
       [&] {
         return service.respondToOrder(QStringLiteral("o1"), QStringLiteral("يتوفر العلاج الكامل"), 0, {});
       },
       QStringLiteral("لم يؤكد الخادم إرسال رد الصيدلية.")},
      {"withdrawal", [&] { return service.withdrawPharmacyResponse(QStringLiteral("o1")); },
       QStringLiteral("لم يؤكد الخادم سحب رد الصيدلية.")},
      {"duty", [&] { return service.setPharmacistDutyStatus(pharmacy.pharmacistId, true); },
       QStringLiteral("لم يؤكد الخادم تحديث حالة الدوام.")},
  };
  // An explicit false, no field at all, and the text "true": only the boolean true counts as a
  // confirmation.
  const char* answers[] = {R"({"result":{"success":false}})", R"({"result":{}})",
                           R"({"result":{"success":"true"}})"};
  for (const auto& operation : operations) {
    for (const char* body : answers) {
      SCOPED_TRACE(std::string(operation.name) + " answered " + body);
      // Status 200 keeps the transport from reporting an error of its own, so the failure can come
      // only from the check of the answer.
      server.setScript({.status = 200, .body = body});
      EXPECT_EQ(failureOf<PlainError>(operation.run()).text(), operation.failure);
    }
  }
}

TEST_F(DataService, ThePhoneChangesUnlessAnotherAccountHoldsTheNumber) {
  DatabaseService service(device.services());
  // The spaces around the number are dropped before it is stored, and the stored form is what the
  // call returns.
  const QString stored =
      await(service.updatePharmacistPhone(pharmacy.pharmacistId, QStringLiteral(" 07801112222 ")));
  EXPECT_EQ(stored, QStringLiteral("07801112222"));
  EXPECT_EQ((*cloud.document("pharmacists/" + pharmacy.pharmacistId.toStdString()))["pharmacist_phone"],
            "07801112222");

  TestDevice other(cloud);
  cloud.registerPharmacy(other, {QStringLiteral("صيدلية الشفاء"), QStringLiteral("07711112222")});
  // The function transports follow the device made current last, and another device has just been
  // set up. Without this line the change could be sent as the other pharmacy.
  device.makeCurrent();
  // This call fails with a FunctionsClientError, whereas a refused reply withdrawal gives a
  // PlainError; _firebaseErrorCode reads the code from both.
  const auto taken = failureOf<FunctionsClientError>(
      service.updatePharmacistPhone(pharmacy.pharmacistId, QStringLiteral("07711112222")));
  EXPECT_EQ(_firebaseErrorCode(taken), QStringLiteral("already-exists"));
  // The refused change must leave the number from the first step in place.
  EXPECT_EQ((*cloud.document("pharmacists/" + pharmacy.pharmacistId.toStdString()))["pharmacist_phone"],
            "07801112222");
}

TEST_F(DataService, TheAccountCodeChangesUnlessItIsTheCurrentOne) {
  DatabaseService service(device.services());
  await(service.updatePharmacistAccountCode(pharmacy.pharmacistId, QStringLiteral("  New-Code-2024  ")));
  // Signs in through the backend directly, with the pharmacy's name and device fixed, so that only
  // the code decides the outcome. A refusal is thrown as a std::runtime_error.
  auto login = [&](const QString& code) {
    return cloud.call("loginWithAccountCode", {{"role", "pharmacist"},
                                               {"name", pharmacy.pharmacyName.toStdString()},
                                               {"accountCode", code.toStdString()},
                                               {"deviceId", pharmacy.deviceId.toStdString()}});
  };
  // The code was given with spaces around it and signs in without them, so it was trimmed before
  // it was saved.
  EXPECT_NO_THROW(login(QStringLiteral("New-Code-2024")));
  // The change replaces the code: the one from registration no longer signs in.
  EXPECT_THROW(login(pharmacy.accountCode), std::runtime_error);

  // The backend refuses a "new" code that is the current one.
  const auto same = failureOf<FunctionsClientError>(
      service.updatePharmacistAccountCode(pharmacy.pharmacistId, QStringLiteral("New-Code-2024")));
  EXPECT_EQ(_firebaseErrorCode(same), QStringLiteral("already-exists"));
}

// The pharmacy replies to both orders but is selected for one only, so the refusal of the other
// comes from the missing selection and not from a missing reply.
TEST_F(DataService, ThePrivateContactIsReadOnlyForAnOrderSelectedForThisPharmacy) {
  DatabaseService service(device.services());
  const std::string selected = postRequest();
  const std::string pending = postRequest();
  await(service.respondToOrder(qs(selected), QStringLiteral("يتوفر العلاج الكامل"), 0, QString()));
  await(service.respondToOrder(qs(pending), QStringLiteral("يتوفر العلاج الكامل"), 0, QString()));
  cloud.tool().SelectPharmacy(selected, pharmacy.pharmacistId.toStdString(), false);

  // The identifier is passed with a space on each side and must still find the order.
  const QVariantMap contact =
      await(loadOrderPrivateContact(device.services(), QStringLiteral(" %1 ").arg(qs(selected))));
  // The name and phone come from the patient that postRequest() creates, the delivery note from
  // the request itself.
  EXPECT_EQ(contact.value(QStringLiteral("patient_name")).toString(), QStringLiteral("سارة أحمد"));
  EXPECT_EQ(contact.value(QStringLiteral("patient_phone")).toString(), QStringLiteral("07901234567"));
  EXPECT_EQ(contact.value(QStringLiteral("delivery_note")).toString(), QStringLiteral("الطابق الثاني"));

  // A request still open, and another pharmacy's selected order, are refused.
  EXPECT_EQ(failureOf<firestore::FirestoreException>(loadOrderPrivateContact(device.services(), qs(pending)))
                .code(),
            QStringLiteral("permission-denied"));
  TestDevice other(cloud);
  signInOther(other);
  // Signed in and of the same city, but not the pharmacy selected: the read is made through the
  // other device's services, so the database judges it by that account.
  EXPECT_EQ(failureOf<firestore::FirestoreException>(loadOrderPrivateContact(other.services(), qs(selected)))
                .code(),
            QStringLiteral("permission-denied"));

  // A blank identifier reads nothing.
  EXPECT_TRUE(await(loadOrderPrivateContact(device.services(), QStringLiteral("   "))).isEmpty());
  // The same trimming applies to the path: " o1 " must not leave spaces in it.
  EXPECT_EQ(orderPrivateContactReference(QStringLiteral(" o1 ")).path(),
            QStringLiteral("orders/o1/private/contact"));
}

}  // namespace
}  // namespace vantor

// The patient and admin tool: an order from the patient's request through a pharmacy's reply,
// the patient's selection and the dispensing into the archive; cancellations, consultations,
// suspension and statistics; the command line.
#include <algorithm>
#include <functional>
#include <sstream>

#include "support.h"
#include "vantor/cloud/tool.h"

namespace fntest {
namespace {

using vantor::cloud::tool::NewPatient;
using vantor::cloud::tool::NewRequest;
using vantor::cloud::tool::PatientAdmin;
using vantor::cloud::tool::ToolContext;
using vantor::cloud::tool::ToolError;

class ToolTest : public FunctionsTest {
 protected:
  ToolContext Context() { return ToolContext{server_.get(), "vantor-local", objects_.get(), tokens_.get()}; }
  std::string NewPatientIn(PatientAdmin& tool, const std::string& governorate = "بغداد") {
    return tool.CreatePatient(
        NewPatient{"علي حسن", "07811112222", governorate, "الكرادة داخل، زقاق 5", "الكرادة", 34, "ذكر"});
  }
  // The archive query of the pharmacy's program: selected here, in a final status.
  std::vector<std::string> Archive(const std::string& uid) {
    std::vector<std::string> ids;
    for (const char* status : {"dispensed", "delivered", "no_show", "canceled_by_patient"}) {
      fsv1::RunQueryRequest req;
      req.set_parent("projects/vantor-local/databases/(default)/documents");
      auto* q = req.mutable_structured_query();
      q->add_from()->set_collection_id("orders");
      auto* c = q->mutable_where()->mutable_composite_filter();
      c->set_op(fsv1::StructuredQuery::CompositeFilter::AND);
      auto add = [&](const char* field, const std::string& value) {
        auto* f = c->add_filters()->mutable_field_filter();
        f->mutable_field()->set_field_path(field);
        f->set_op(fsv1::StructuredQuery::FieldFilter::EQUAL);
        f->mutable_value()->set_string_value(value);
      };
      add("selected_pharmacy_id", uid);
      add("status", status);
      std::vector<fsv1::RunQueryResponse> out;
      EXPECT_TRUE(server_->RunQuery(req, &out).ok());
      for (const auto& r : out)
        if (r.has_document()) ids.push_back(ToJson(r.document())["order_id"]);
    }
    return ids;
  }
  std::vector<json> Events(const std::string& uid) {
    std::vector<json> out;
    fsv1::RunQueryRequest req;
    req.set_parent("projects/vantor-local/databases/(default)/documents");
    auto* q = req.mutable_structured_query();
    q->add_from()->set_collection_id("pharmacy_order_events");
    auto* f = q->mutable_where()->mutable_field_filter();
    f->mutable_field()->set_field_path("pharmacy_id");
    f->set_op(fsv1::StructuredQuery::FieldFilter::EQUAL);
    f->mutable_value()->set_string_value(uid);
    std::vector<fsv1::RunQueryResponse> resp;
    EXPECT_TRUE(server_->RunQuery(req, &resp).ok());
    for (const auto& r : resp)
      if (r.has_document()) out.push_back(ToJson(r.document()));
    return out;
  }
};

TEST_F(ToolTest, AnOrderGoesFromRequestThroughReplyAndSelectionToTheArchive) {
  PatientAdmin tool(Context());
  Session chosen = Register("صيدلية المختارة", "07701234567", "بغداد", 1);
  Session passed = Register("صيدلية أخرى", "07707654321", "بغداد", 2);
  std::string patient = NewPatientIn(tool);

  NewRequest r;
  r.patient_id = patient;
  r.governorate = "الكل";
  r.delivery_note = "قرب الجامع";
  r.image = JpegBytes(1000);
  std::string order = tool.PostRequest(r);

  // The request as the feed reads it; the contact kept apart.
  json o = ToJson(*Get("orders/" + order));
  EXPECT_EQ(o["order_id"], order);
  EXPECT_EQ(o["status"], "pending");
  EXPECT_EQ(o["opaque_order_id"], true);
  EXPECT_EQ(o["order_governorate"], "الكل");
  EXPECT_EQ(o["patient_display_name"], "علي");
  EXPECT_EQ(o["patient_area_address"], "الكرادة");
  EXPECT_TRUE(o["created_at"].contains("$time"));
  EXPECT_EQ(o.dump().find("07811112222"), std::string::npos);
  std::string image = o["prescription_path"];
  EXPECT_TRUE(objects_->Exists(image));
  json contact = ToJson(*Get("orders/" + order + "/private/contact"));
  EXPECT_EQ(contact["patient_name"], "علي حسن");
  EXPECT_EQ(contact["patient_age"], 34);
  EXPECT_EQ(contact["patient_phone"], "07811112222");
  EXPECT_EQ(contact["patient_governorate"], "بغداد");
  EXPECT_EQ(contact["patient_address"], "الكرادة داخل، زقاق 5");
  EXPECT_EQ(contact["delivery_note"], "قرب الجامع");

  // Both pharmacies see the prescription and reply.
  EXPECT_TRUE(Call("getPrescriptionAccessUrl", {{"orderId", order}, {"purpose", "view"}}, chosen.caller).ok);
  json reply{
      {"orderId", order}, {"replyType", "يتوفر العلاج الكامل"}, {"priority", 0}, {"note", "15000 دينار"}};
  Ok("respondToOrderSecure", reply, chosen.caller);
  Ok("respondToOrderSecure", reply, passed.caller);
  // Selecting a pharmacy that did not reply is refused.
  EXPECT_THROW(tool.SelectPharmacy(order, "nobody", false), ToolError);

  tool.SelectPharmacy(order, chosen.uid, false);
  o = ToJson(*Get("orders/" + order));
  EXPECT_EQ(o["status"], "selected_by_patient");
  EXPECT_EQ(o["selected_pharmacy_id"], chosen.uid);
  EXPECT_EQ(o["selected_pharmacy_data"]["name"], "صيدلية المختارة");
  EXPECT_EQ(o["selected_pharmacy_data"]["phone"], "07701234567");
  EXPECT_EQ(o["selected_pharmacy_data"]["delivery_selected"], false);
  EXPECT_TRUE(o["selected_at"].contains("$time"));
  auto told = Events(passed.uid);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["type"], "selected_elsewhere");
  EXPECT_EQ(told[0]["read"], false);
  EXPECT_TRUE(Events(chosen.uid).empty());
  // Only the chosen pharmacy still reaches the prescription.
  EXPECT_STATUS(Call("getPrescriptionAccessUrl", {{"orderId", order}, {"purpose", "view"}}, passed.caller),
                "PERMISSION_DENIED");

  // The chosen pharmacy's program dispenses it at the counter.
  Patch("orders/" + order, {{"status", "dispensed"},
                            {"dispensed_at", "2026-12-17T10:00:00.000"},
                            {"pharmacist_archive_note", "تم صرف العلاج"}});
  EXPECT_EQ(Archive(chosen.uid), std::vector<std::string>{order});
  EXPECT_TRUE(Archive(passed.uid).empty());
}

TEST_F(ToolTest, DeliveryIsConfirmedOrItsCancellationAskedByThePatient) {
  PatientAdmin tool(Context());
  Session s = Register("صيدلية التوصيل", "07701234567", "البصرة", 1);
  std::string patient = NewPatientIn(tool, "البصرة");
  NewRequest r;
  r.patient_id = patient;
  r.delivery_now_requested = true;
  auto order_out_for_delivery = [&] {
    std::string order = tool.PostRequest(r);
    Ok("respondToOrderSecure",
       {{"orderId", order},
        {"replyType", "يتوفر قسم من العلاج"},
        {"priority", 2},
        {"note", ""},
        {"deliveryFee", 0}},
       s.caller);
    tool.SelectPharmacy(order, s.uid, true);
    Patch("orders/" + order,
          {{"status", "out_for_delivery"}, {"out_for_delivery_at", "2026-12-17T10:00:00.000"}});
    return order;
  };
  std::string delivered = order_out_for_delivery();
  EXPECT_EQ(ToJson(*Get("orders/" + delivered))["order_governorate"], "البصرة");
  EXPECT_EQ(ToJson(*Get("orders/" + delivered))["delivery_requested"], true);
  tool.ConfirmDelivery(delivered);
  EXPECT_EQ(ToJson(*Get("orders/" + delivered))["status"], "delivered");
  EXPECT_THROW(tool.ConfirmDelivery(delivered), ToolError);

  std::string cancelled = order_out_for_delivery();
  tool.RequestDeliveryCancellation(cancelled);
  EXPECT_EQ(ToJson(*Get("orders/" + cancelled))["status"], "delivery_cancellation_requested");
  auto events = Events(s.uid);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "delivery_cancellation_requested");
  EXPECT_EQ(events[0]["order_id"], cancelled);
  // The pharmacy confirms; both orders are in its archive.
  Patch("orders/" + cancelled,
        {{"status", "canceled_by_patient"}, {"pharmacist_archive_note", "تم إلغاء الطلب من قبل المريض"}});
  auto archive = Archive(s.uid);
  std::sort(archive.begin(), archive.end());
  std::vector<std::string> expected{delivered, cancelled};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(archive, expected);
}

TEST_F(ToolTest, CancellingARequestTellsEveryPharmacyThatReplied) {
  PatientAdmin tool(Context());
  Session a = Register("صيدلية أ", "07701111111", "بغداد", 1);
  Session b = Register("صيدلية ب", "07702222222", "بغداد", 2);
  std::string patient = NewPatientIn(tool);
  std::string order = tool.PostRequest(NewRequest{patient});
  EXPECT_EQ(ToJson(*Get("orders/" + order))["order_governorate"], "بغداد");
  json reply{{"orderId", order}, {"replyType", "يتوفر شركة ثانية"}, {"priority", 1}, {"note", ""}};
  Ok("respondToOrderSecure", reply, a.caller);
  Ok("respondToOrderSecure", reply, b.caller);
  tool.CancelRequest(order);
  EXPECT_EQ(ToJson(*Get("orders/" + order))["status"], "cancelled_by_patient");
  for (const auto* s : {&a, &b}) {
    auto events = Events(s->uid);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "order_canceled");
  }
  EXPECT_THROW(tool.CancelRequest(order), ToolError);
  // A cancelled request takes no more replies.
  EXPECT_STATUS(Call("withdrawPharmacyResponseSecure", {{"orderId", order}}, a.caller),
                "FAILED_PRECONDITION");
}

TEST_F(ToolTest, BadInputIsRefusedAndWritesNothing) {
  PatientAdmin tool(Context());
  std::string patient = NewPatientIn(tool);
  const size_t orders = Count("orders");
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"unknown governorate",
       [&] {
         tool.CreatePatient(NewPatient{"اسم", "07811112222", "Baghdad", "عنوان طويل"});
       }},
      {"short phone",
       [&] {
         tool.CreatePatient(NewPatient{"اسم", "0781", "بغداد", "عنوان طويل"});
       }},
      {"request to an unknown governorate",
       [&] {
         tool.PostRequest(NewRequest{patient, "Mars"});
       }},
      {"unknown patient", [&] { tool.PostRequest(NewRequest{"nobody"}); }},
      {"image that is no image",
       [&] {
         NewRequest r{patient};
         r.image = std::string("#!/bin/sh\nrm -rf /\n");
         tool.PostRequest(r);
       }},
      {"select on a missing order", [&] { tool.SelectPharmacy("missing", "x", false); }},
      {"identifier with a slash", [&] { tool.CancelRequest("orders/x"); }},
      {"suspend a missing pharmacy", [&] { tool.SuspendPharmacy("nobody"); }},
      {"negative statistics", [&] { tool.SetActivePatients("بغداد", -1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.run(), ToolError);
  }
  EXPECT_EQ(Count("orders"), orders);
  EXPECT_EQ(Count("patients"), 1u);
  EXPECT_TRUE(objects_->objects.empty());
}

TEST_F(ToolTest, ConsultationsRunBetweenPatientAndPharmacy) {
  PatientAdmin tool(Context());
  Session s = Register("صيدلية الاستشارة", "07701234567", "بغداد", 1);
  std::string patient = NewPatientIn(tool);
  std::string c = tool.OpenConsultation(patient, "هل يناسب هذا الدواء الأطفال؟");
  json doc = ToJson(*Get("consultations/" + c));
  EXPECT_EQ(doc["status"], "pending");
  EXPECT_EQ(doc["patient_governorate"], "بغداد");
  EXPECT_TRUE(doc["created_at"].contains("$time"));
  EXPECT_THROW(tool.SendMessage(c, patient, "مرحبا", std::nullopt), ToolError);  // nobody accepted yet

  Ok("acceptPharmacyConsultation", {{"consultationId", c}}, s.caller);
  std::string m = tool.SendMessage(c, patient, "شكراً", JpegBytes(500));
  json msg = ToJson(*Get("consultations/" + c + "/messages/" + m));
  EXPECT_EQ(msg["sender_role"], "patient");
  EXPECT_EQ(msg["text"], "شكراً");
  // The pharmacy gets a link to the patient's image.
  EXPECT_TRUE(Call("getPharmacyConsultationImageAccessUrl",
                   {{"consultationId", c}, {"path", msg["image_path"]}}, s.caller)
                  .ok);
  EXPECT_THROW(tool.EndConsultation(c, "someone-else"), ToolError);
  tool.EndConsultation(c, patient);
  doc = ToJson(*Get("consultations/" + c));
  EXPECT_EQ(doc["status"], "completed");
  EXPECT_EQ(doc["ended_by_role"], "patient");
}

TEST_F(ToolTest, AdminStopsAndRestoresAPharmacy) {
  PatientAdmin tool(Context());
  Session s = Register("صيدلية الإدارة", "07701234567", "بغداد", 1);
  tool.SuspendPharmacy(s.uid);
  json p = ToJson(*Get("pharmacists/" + s.uid));
  EXPECT_EQ(p["account_status"], "suspended");
  EXPECT_EQ(p["is_active"], false);
  EXPECT_EQ(tokens_->revoked, std::vector<std::string>{s.uid});
  EXPECT_STATUS(Call("getPharmacistDeviceDutyStatus", json::object(), s.caller), "PERMISSION_DENIED");
  json login{
      {"role", "pharmacist"}, {"name", "صيدلية الإدارة"}, {"accountCode", s.code}, {"deviceId", DeviceId(2)}};
  EXPECT_STATUS(Call("loginWithAccountCode", login), "PERMISSION_DENIED");

  // Reactivated, it logs in again, on any device: the old session ended with the suspension.
  tool.ReactivatePharmacy(s.uid);
  EXPECT_EQ(ToJson(*Get("pharmacists/" + s.uid))["account_status"], "active");
  EXPECT_TRUE(Call("loginWithAccountCode", login).ok);

  tool.DeletePharmacy(s.uid);
  EXPECT_EQ(ToJson(*Get("pharmacists/" + s.uid))["account_status"], "deleted");
  json check = Ok("checkExistingIdentity", {{"role", "pharmacist"},
                                            {"profile",
                                             {{"pharmacyName", "صيدلية الإدارة"},
                                              {"phone", ""},
                                              {"pharmacistName", ""},
                                              {"detailedAddress", ""}}}});
  EXPECT_EQ(check["suspended"], true);
}

TEST_F(ToolTest, AnAdministratorEndsTheSessionOfALostDevice) {
  PatientAdmin tool(Context());
  Session s = Register("صيدلية الجهاز المفقود", "07701234567", "بغداد", 1);
  json login{{"role", "pharmacist"},
             {"name", "صيدلية الجهاز المفقود"},
             {"accountCode", s.code},
             {"deviceId", DeviceId(2)}};
  EXPECT_EQ(Call("loginWithAccountCode", login).error.details.value("reason", ""), "device-conflict");
  tool.EndPharmacySession(s.uid);
  EXPECT_EQ(tokens_->revoked, std::vector<std::string>{s.uid});
  EXPECT_STATUS(Call("getPharmacistDeviceDutyStatus", json::object(), s.caller), "UNAUTHENTICATED");
  EXPECT_TRUE(Call("loginWithAccountCode", login).ok);
  EXPECT_EQ(ToJson(*Get("pharmacists/" + s.uid))["account_status"], "active");
  EXPECT_THROW(tool.EndPharmacySession("nobody"), ToolError);
}

TEST_F(ToolTest, PublicStatisticsAreSetOrCounted) {
  PatientAdmin tool(Context());
  tool.SetActivePatients("بغداد", 120);
  tool.SetActivePatients("دهوك", 7);
  json stats = ToJson(*Get("app_stats/public"))["active_patients_by_governorate"];
  EXPECT_EQ(stats["بغداد"], 120);
  EXPECT_EQ(stats["دهوك"], 7);
  NewPatientIn(tool, "دهوك");
  NewPatientIn(tool, "دهوك");
  auto counts = tool.RecountActivePatients();
  EXPECT_EQ(counts["دهوك"], 2);
  stats = ToJson(*Get("app_stats/public"))["active_patients_by_governorate"];
  EXPECT_EQ(stats["دهوك"], 2);
  EXPECT_EQ(stats["بغداد"], 0);
}

TEST_F(ToolTest, TheCommandLineRunsTheSameOperations) {
  auto run = [&](std::vector<std::string> args, std::string* out = nullptr) {
    std::ostringstream o, e;
    int rc = vantor::cloud::tool::RunCommand(args, Context(), o, e);
    if (out) *out = o.str();
    return rc;
  };
  std::string out;
  ASSERT_EQ(run({"patient", "create", "--name", "زينب علي", "--phone", "07812345678", "--governorate",
                 "النجف", "--address", "حي الأمير، شارع 20"},
                &out),
            0);
  std::string patient = json::parse(out)["patientId"];
  ASSERT_EQ(run({"patient", "request", "--patient", patient, "--governorate=الكل", "--delivery"}, &out), 0);
  std::string order = json::parse(out)["orderId"];
  EXPECT_EQ(ToJson(*Get("orders/" + order))["delivery_requested"], true);
  ASSERT_EQ(run({"admin", "stats", "--governorate", "النجف", "--count", "9"}, &out), 0);
  EXPECT_EQ(ToJson(*Get("app_stats/public"))["active_patients_by_governorate"]["النجف"], 9);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int rc;
  };
  const std::vector<Case> cases = {
      {"no action", {"patient"}, 2},
      {"unknown command", {"doctor", "create"}, 2},
      {"unknown action", {"patient", "fly"}, 2},
      {"unknown option", {"patient", "cancel", "--order", order, "--force", "1"}, 2},
      {"missing value", {"patient", "cancel", "--order"}, 2},
      {"missing option", {"admin", "suspend"}, 2},
      {"count not a number", {"admin", "stats", "--governorate", "النجف", "--count", "9x"}, 2},
      {"refused: not out for delivery", {"patient", "confirm-delivery", "--order", order}, 1},
      {"refused: unreadable image",
       {"patient", "request", "--patient", patient, "--image", "/nonexistent/x.jpg"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.args), c.rc);
  }
  EXPECT_EQ(ToJson(*Get("orders/" + order))["status"], "pending");
}

}  // namespace
}  // namespace fntest

// Replies to orders and their withdrawal, the pharmacy image and its sync, prescription links.
#include <functional>

#include "support.h"

namespace fntest {
namespace {

const char* kFull = "يتوفر العلاج الكامل";
const char* kOther = "يتوفر شركة ثانية";
const char* kPart = "يتوفر قسم من العلاج";

class OrdersTest : public FunctionsTest {
 protected:
  void SetUp() override {
    FunctionsTest::SetUp();
    me = Register("صيدلية الزهراء", "07701234567", "بغداد", 1);
  }
  void PutOrder(const std::string& id, json extra = json::object()) {
    json order{{"order_id", id},
               {"status", "pending"},
               {"opaque_order_id", true},
               {"order_governorate", "بغداد"},
               {"patient_display_name", "أحمد"},
               {"patient_area_address", "المنصور"},
               {"prescription_path", ""},
               {"created_at", "2026-12-17T08:00:00.000"}};
    for (auto& [k, v] : extra.items()) {
      if (v.is_string() && v == "$absent")
        order.erase(k);
      else
        order[k] = v;
    }
    Put("orders/" + id, order);
  }
  static json Reply(const std::string& order, const char* kind = kFull, int priority = 0) {
    return json{{"orderId", order}, {"replyType", kind}, {"priority", priority}, {"note", "السعر 5000"}};
  }
  Session me;
};

TEST_F(OrdersTest, AReplyIsRecordedOnTheOrderAndAsThePharmacysOffer) {
  PutOrder("o1");
  json data = Reply("o1", kOther, 1);
  data["deliveryFee"] = 2000;
  json r = Ok("respondToOrderSecure", data, me.caller);
  EXPECT_EQ(r.value("success", false), true);

  json order = ToJson(*Get("orders/o1"));
  EXPECT_EQ(order["responded_pharmacy_ids"], json::array({me.uid}));
  EXPECT_EQ(order["status"], "pending");
  auto offer = Get("orders/o1/responses/" + me.uid);
  ASSERT_TRUE(offer);
  json o = ToJson(*offer);
  EXPECT_EQ(o["pharmacy_id"], me.uid);
  EXPECT_EQ(o["pharmacy_name"], "صيدلية الزهراء");
  EXPECT_EQ(o["pharmacy_phone"], "07701234567");
  EXPECT_EQ(o["reply_type"], kOther);
  EXPECT_EQ(o["priority"], 1);
  EXPECT_EQ(o["note"], "السعر 5000");
  EXPECT_EQ(o["delivery_fee"], 2000);
  EXPECT_EQ(o["has_delivery"], true);

  // Without a fee the offer holds none.
  PutOrder("o2", {{"order_governorate", "الكل"}});
  Ok("respondToOrderSecure", Reply("o2", kPart, 2), me.caller);
  EXPECT_TRUE(ToJson(*Get("orders/o2/responses/" + me.uid))["delivery_fee"].is_null());
}

TEST_F(OrdersTest, RepliesAreRefusedForOrdersThatAreNotOpenHereAndChangeNothing) {
  Session wasit = Register("صيدلية الكوت", "07707777777", "واسط", 2);
  struct Case {
    const char* what;
    json order;  // changes to the standard pending order
    json reply;  // changes to the standard reply
    CallerIdentity* caller;
    const char* status;
  };
  std::vector<Case> cases = {
      {"no such order", {{"$missing", true}}, json::object(), &me.caller, "NOT_FOUND"},
      {"selected by a patient",
       {{"status", "selected_by_patient"}},
       json::object(),
       &me.caller,
       "FAILED_PRECONDITION"},
      {"delivered", {{"status", "delivered"}}, json::object(), &me.caller, "FAILED_PRECONDITION"},
      {"not a feed order", {{"opaque_order_id", false}}, json::object(), &me.caller, "FAILED_PRECONDITION"},
      {"another governorate",
       {{"order_governorate", "البصرة"}},
       json::object(),
       &me.caller,
       "PERMISSION_DENIED"},
      {"no governorate counts as Wasit",
       {{"order_governorate", "$absent"}},
       json::object(),
       &me.caller,
       "PERMISSION_DENIED"},
      {"kind and priority disagree", json::object(), {{"priority", 2}}, &me.caller, "INVALID_ARGUMENT"},
      {"unknown kind", json::object(), {{"replyType", "متوفر"}}, &me.caller, "INVALID_ARGUMENT"},
      {"priority as text", json::object(), {{"priority", "0"}}, &me.caller, "INVALID_ARGUMENT"},
      {"negative fee", json::object(), {{"deliveryFee", -1}}, &me.caller, "INVALID_ARGUMENT"},
      {"fractional fee", json::object(), {{"deliveryFee", 2.5}}, &me.caller, "INVALID_ARGUMENT"},
      {"note of 501 letters",
       json::object(),
       {{"note", std::string(501, 'n')}},
       &me.caller,
       "INVALID_ARGUMENT"},
      {"order id with a slash",
       json::object(),
       {{"orderId", "o1/responses"}},
       &me.caller,
       "INVALID_ARGUMENT"},
      {"no sign-in", json::object(), json::object(), nullptr, "UNAUTHENTICATED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.order.contains("$missing")) PutOrder("o1", c.order);
    json reply = Reply("o1");
    for (auto& [k, v] : c.reply.items()) reply[k] = v;
    EXPECT_STATUS(Call("respondToOrderSecure", reply, c.caller ? *c.caller : CallerIdentity{}), c.status);
    EXPECT_FALSE(Get("orders/o1/responses/" + me.uid).has_value());
    if (auto order = Get("orders/o1")) {
      EXPECT_FALSE(ToJson(*order).contains("responded_pharmacy_ids"));
    }
    if (!c.order.contains("$missing")) Put("orders/o1", json::object());
  }
  // An order without a governorate is Wasit's.
  PutOrder("o3", {{"order_governorate", "$absent"}});
  EXPECT_TRUE(Call("respondToOrderSecure", Reply("o3"), wasit.caller).ok);
  // A second reply from the same pharmacy is refused.
  EXPECT_STATUS(Call("respondToOrderSecure", Reply("o3", kPart, 2), wasit.caller), "FAILED_PRECONDITION");
  EXPECT_EQ(ToJson(*Get("orders/o3/responses/" + wasit.uid))["priority"], 0);
}

TEST_F(OrdersTest, WithdrawingAnOpenReplyRemovesIt) {
  Session other = Register("صيدلية الرشيد", "07708888888", "بغداد", 2);
  PutOrder("o1");
  Ok("respondToOrderSecure", Reply("o1"), me.caller);
  Ok("respondToOrderSecure", Reply("o1"), other.caller);
  json r = Ok("withdrawPharmacyResponseSecure", {{"orderId", "o1"}}, me.caller);
  EXPECT_EQ(r.value("success", false), true);
  json order = ToJson(*Get("orders/o1"));
  EXPECT_EQ(order["responded_pharmacy_ids"], json::array({other.uid}));
  EXPECT_EQ(order["status"], "pending");
  EXPECT_FALSE(Get("orders/o1/responses/" + me.uid).has_value());
  EXPECT_TRUE(Get("orders/o1/responses/" + other.uid).has_value());
  // Nothing left to withdraw.
  EXPECT_STATUS(Call("withdrawPharmacyResponseSecure", {{"orderId", "o1"}}, me.caller),
                "FAILED_PRECONDITION");
  // After a withdrawal a new reply may be given.
  EXPECT_TRUE(Call("respondToOrderSecure", Reply("o1", kPart, 2), me.caller).ok);
}

TEST_F(OrdersTest, WithdrawingFromASelectedOrderSendsItBackToTheOthers) {
  PutOrder("o1");
  Ok("respondToOrderSecure", Reply("o1"), me.caller);
  Patch("orders/o1", {{"status", "selected_by_patient"},
                      {"selected_pharmacy_id", me.uid},
                      {"selected_pharmacy_data",
                       {{"name", "صيدلية الزهراء"}, {"phone", "07701234567"}, {"delivery_selected", false}}},
                      {"selected_at", "2026-12-17T09:00:00.000"}});
  Ok("withdrawPharmacyResponseSecure", {{"orderId", "o1"}}, me.caller);
  json order = ToJson(*Get("orders/o1"));
  EXPECT_EQ(order["status"], "pending");
  EXPECT_FALSE(order.contains("selected_pharmacy_id"));
  EXPECT_FALSE(order.contains("selected_pharmacy_data"));
  EXPECT_FALSE(order.contains("selected_at"));
  EXPECT_EQ(order["ignored_by"], json::array({me.uid}));
  EXPECT_EQ(order["responded_pharmacy_ids"], json::array());
  EXPECT_EQ(order["pharmacy_withdrawal"]["pharmacy_id"], me.uid);
  EXPECT_FALSE(Get("orders/o1/responses/" + me.uid).has_value());
}

TEST_F(OrdersTest, WithdrawalIsRefusedOnceTheOrderMovedOn) {
  Session other = Register("صيدلية العلوية", "07709999999", "بغداد", 2);
  struct Case {
    const char* what;
    json order;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"out for delivery",
       {{"status", "out_for_delivery"}, {"selected_pharmacy_id", "$me"}},
       "FAILED_PRECONDITION"},
      {"dispensed", {{"status", "dispensed"}, {"selected_pharmacy_id", "$me"}}, "FAILED_PRECONDITION"},
      {"selected for another pharmacy",
       {{"status", "selected_by_patient"}, {"selected_pharmacy_id", "$other"}},
       "FAILED_PRECONDITION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PutOrder("o1");
    Ok("respondToOrderSecure", Reply("o1"), me.caller);
    json change = c.order;
    for (auto& [k, v] : change.items()) {
      if (v == "$me") v = me.uid;
      if (v == "$other") v = other.uid;
    }
    Patch("orders/o1", change);
    EXPECT_STATUS(Call("withdrawPharmacyResponseSecure", {{"orderId", "o1"}}, me.caller), c.status);
    EXPECT_TRUE(Get("orders/o1/responses/" + me.uid).has_value());
    EXPECT_EQ(ToJson(*Get("orders/o1"))["status"], c.order["status"]);
    Delete("orders/o1/responses/" + me.uid);
  }
  EXPECT_STATUS(Call("withdrawPharmacyResponseSecure", {{"orderId", "nope"}}, me.caller), "NOT_FOUND");
}

TEST_F(OrdersTest, PharmacyImagesAreStoredInThePharmacysFolder) {
  json r = Ok("uploadPharmacyImageSecure",
              {{"contentType", "image/jpeg"}, {"imageBase64", Base64(JpegBytes(2048))}}, me.caller);
  std::string path = r.value("path", "");
  EXPECT_EQ(path.rfind("pharmacies/" + me.uid + "/", 0), 0u);
  EXPECT_EQ(r.value("url", "").rfind("http", 0), 0u);
  ASSERT_TRUE(objects_->Exists(path));
  EXPECT_EQ(objects_->objects[path].first, JpegBytes(2048));
  EXPECT_EQ(objects_->objects[path].second, "image/jpeg");

  // The limit is 8 MiB exactly.
  EXPECT_TRUE(Call("uploadPharmacyImageSecure",
                   {{"contentType", "image/jpeg"}, {"imageBase64", Base64(JpegBytes(8 * 1024 * 1024))}},
                   me.caller)
                  .ok);
  const size_t stored = objects_->objects.size();
  std::string png = "\x89PNG\r\n\x1a\n" + std::string(64, '\0');
  struct Case {
    const char* what;
    json data;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"one byte over the limit",
       {{"contentType", "image/jpeg"}, {"imageBase64", Base64(JpegBytes(8 * 1024 * 1024 + 1))}},
       "INVALID_ARGUMENT"},
      {"not an image",
       {{"contentType", "image/jpeg"}, {"imageBase64", Base64("<html>not an image</html>")}},
       "INVALID_ARGUMENT"},
      {"empty", {{"contentType", "image/jpeg"}, {"imageBase64", ""}}, "INVALID_ARGUMENT"},
      {"not Base64", {{"contentType", "image/jpeg"}, {"imageBase64", "@@@@"}}, "INVALID_ARGUMENT"},
      {"not an image type",
       {{"contentType", "text/html"}, {"imageBase64", Base64(JpegBytes(100))}},
       "INVALID_ARGUMENT"},
      {"bytes missing", {{"contentType", "image/jpeg"}}, "INVALID_ARGUMENT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STATUS(Call("uploadPharmacyImageSecure", c.data, me.caller), c.status);
  }
  EXPECT_EQ(objects_->objects.size(), stored);
  // A PNG sent with the JPEG label is kept as what it is.
  json p = Ok("uploadPharmacyImageSecure", {{"contentType", "image/jpeg"}, {"imageBase64", Base64(png)}},
              me.caller);
  EXPECT_EQ(objects_->objects[p.value("path", "")].second, "image/png");
}

TEST_F(OrdersTest, ImageSyncReachesOnlyOpenReplies) {
  for (const char* id : {"open", "selected", "done"}) {
    PutOrder(id);
    Ok("respondToOrderSecure", Reply(id), me.caller);
  }
  Patch("orders/selected", {{"status", "selected_by_patient"}, {"selected_pharmacy_id", me.uid}});
  Patch("orders/done", {{"status", "dispensed"}, {"selected_pharmacy_id", me.uid}});
  json r = Ok("syncOpenResponsePharmacyImage", {{"imageUrl", "https://img.example/new.jpg"}}, me.caller);
  EXPECT_EQ(r.value("success", false), true);
  EXPECT_EQ(ToJson(*Get("orders/open/responses/" + me.uid))["pharmacy_image_url"],
            "https://img.example/new.jpg");
  EXPECT_EQ(ToJson(*Get("orders/selected/responses/" + me.uid))["pharmacy_image_url"],
            "https://img.example/new.jpg");
  EXPECT_EQ(ToJson(*Get("orders/done/responses/" + me.uid))["pharmacy_image_url"], "");
  Ok("syncOpenResponsePharmacyImage", {{"imageUrl", ""}}, me.caller);
  EXPECT_EQ(ToJson(*Get("orders/open/responses/" + me.uid))["pharmacy_image_url"], "");
  EXPECT_STATUS(Call("syncOpenResponsePharmacyImage", {{"imageUrl", "javascript:alert(1)"}}, me.caller),
                "INVALID_ARGUMENT");
  EXPECT_STATUS(Call("syncOpenResponsePharmacyImage", {{"imageUrl", 5}}, me.caller), "INVALID_ARGUMENT");
}

TEST_F(OrdersTest, PrescriptionLinksAreGivenOnlyForOrdersOfThisPharmacy) {
  Session other = Register("صيدلية البياع", "07705555555", "بغداد", 2);
  const std::string image = "prescriptions/patient1/o1.jpg";
  PutOrder("o1", {{"prescription_path", image}});
  json r = Ok("getPrescriptionAccessUrl", {{"orderId", " o1 "}, {"purpose", "view"}}, me.caller);
  EXPECT_NE(r.value("url", "").find(image), std::string::npos);
  auto expires = ParseIsoUtc(r.value("expiresAt", ""));
  ASSERT_TRUE(expires) << r.dump();
  EXPECT_LE(std::chrono::abs(*expires - (clock_ + options_.link_ttl)), std::chrono::milliseconds(1));

  struct Case {
    const char* what;
    json order;
    json data;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"another governorate", {{"order_governorate", "دهوك"}}, json::object(), "PERMISSION_DENIED"},
      {"selected for another pharmacy",
       {{"status", "selected_by_patient"}, {"selected_pharmacy_id", "$other"}},
       json::object(),
       "PERMISSION_DENIED"},
      {"no image", {{"prescription_path", ""}}, json::object(), "NOT_FOUND"},
      {"path leaving the store",
       {{"prescription_path", "../../etc/passwd"}},
       json::object(),
       "FAILED_PRECONDITION"},
      {"other purpose", json::object(), {{"purpose", "edit"}}, "INVALID_ARGUMENT"},
      {"empty order id", json::object(), {{"orderId", "  "}}, "INVALID_ARGUMENT"},
      {"no such order", json::object(), {{"orderId", "zz"}}, "NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json change = c.order;
    for (auto& [k, v] : change.items())
      if (v == "$other") v = other.uid;
    PutOrder("o1", json{{"prescription_path", image}});
    Patch("orders/o1", change.empty() ? json{{"order_id", "o1"}} : change);
    json data{{"orderId", "o1"}, {"purpose", "view"}};
    for (auto& [k, v] : c.data.items()) data[k] = v;
    EXPECT_STATUS(Call("getPrescriptionAccessUrl", data, me.caller), c.status);
  }
  // Once selected, the selected pharmacy keeps its access whatever the governorate.
  PutOrder("o1", {{"prescription_path", image},
                  {"status", "dispensed"},
                  {"selected_pharmacy_id", me.uid},
                  {"order_governorate", "دهوك"}});
  EXPECT_TRUE(Call("getPrescriptionAccessUrl", {{"orderId", "o1"}, {"purpose", "view"}}, me.caller).ok);
}

}  // namespace
}  // namespace fntest

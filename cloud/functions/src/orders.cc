// Replies to orders and their withdrawal, the pharmacy image and its sync into open replies,
// and links to prescription images.
#include <iostream>

#include "service_impl.h"

namespace vantor::cloud::functions {

namespace {

std::string OrderPath(const std::string& id) { return std::string(kOrders) + "/" + id; }
std::string ResponsePath(const std::string& order, const std::string& uid) {
  return OrderPath(order) + "/responses/" + uid;
}

std::string ReadOrderId(const Args& a) {
  std::string id = a.Text("orderId", 1, 128);
  if (!IsDocumentId(id)) InvalidArgument("`orderId` is not an identifier.");
  return id;
}

struct ReplyKind {
  const char* text;
  int priority;
};
constexpr ReplyKind kReplyKinds[] = {
    {"يتوفر العلاج الكامل", 0},
    {"يتوفر شركة ثانية", 1},
    {"يتوفر قسم من العلاج", 2},
};

}  // namespace

json FunctionsService::Impl::RespondToOrderSecure(const Args& a, const CallerIdentity& c) {
  std::string order_id = ReadOrderId(a);
  std::string reply = a.Text("replyType", 1, 64);
  int64_t priority = a.Int("priority", 0, 2);
  bool known = false;
  for (const auto& k : kReplyKinds) known |= reply == k.text && priority == k.priority;
  if (!known) InvalidArgument("`replyType` and `priority` must name one of the reply kinds.");
  std::string note = a.Has("note") ? a.Text("note", 0, 500, true) : "";
  std::optional<int64_t> fee = a.OptionalInt("deliveryFee", 0, 10'000'000);

  store.Transaction([&](const std::string& txn) {
    Pharmacy p = LoadCaller(c, txn);
    auto order = store.Get(OrderPath(order_id), txn);
    if (!order) Fail("NOT_FOUND", "The order does not exist.");
    if (Str(*order, "status") != "pending" || !IsTrue(*order, "opaque_order_id"))
      Fail("FAILED_PRECONDITION", "The order is no longer open for replies.");
    if (!GovernorateMatches(*order, p.profile))
      Fail("PERMISSION_DENIED", "The order is not addressed to this pharmacy's governorate.");
    if (ArrayHasString(*order, "responded_pharmacy_ids", p.uid) ||
        store.Get(ResponsePath(order_id, p.uid), txn))
      Fail("FAILED_PRECONDITION", "This pharmacy has already replied to the order.");
    const auto& pr = p.profile;
    const Value* lat = Field(pr, "latitude");
    const Value* lng = Field(pr, "longitude");
    auto response = store.Create(ResponsePath(order_id, p.uid));
    response.Field("pharmacy_id", S(p.uid))
        .Field("order_id", S(order_id))
        .Field("pharmacy_name", S(Str(pr, "pharmacy_name")))
        .Field("pharmacist_name", S(Str(pr, "pharmacist_name")))
        .Field("pharmacy_phone", S(Str(pr, "pharmacist_phone")))
        .Field("pharmacy_governorate", S(Str(pr, "pharmacy_governorate")))
        .Field("pharmacy_address", S(Str(pr, "pharmacy_address")))
        .Field("pharmacy_image_url", S(Str(pr, "pharmacy_image_url")))
        .Field("latitude", lat ? *lat : NullValue())
        .Field("longitude", lng ? *lng : NullValue())
        .Field("has_delivery", B(IsTrue(pr, "has_delivery")))
        .Field("reply_type", S(reply))
        .Field("priority", I(priority))
        .Field("note", S(note))
        .Field("delivery_fee", fee ? I(*fee) : NullValue())
        .Field("status", S("active"))
        .ServerTime("created_at")
        .ServerTime("updated_at");
    return std::vector<fsv1::Write>{response, store.Update(OrderPath(order_id))
                                                  .ArrayUnion("responded_pharmacy_ids", {S(p.uid)})
                                                  .ServerTime("updated_at")};
  });
  return json{{"success", true}, {"orderId", order_id}};
}

json FunctionsService::Impl::WithdrawPharmacyResponseSecure(const Args& a, const CallerIdentity& c) {
  std::string order_id = ReadOrderId(a);
  std::string outcome;
  store.Transaction([&](const std::string& txn) {
    Pharmacy p = LoadCaller(c, txn);
    auto order = store.Get(OrderPath(order_id), txn);
    if (!order) Fail("NOT_FOUND", "The order does not exist.");
    std::string status = Str(*order, "status");
    bool replied = ArrayHasString(*order, "responded_pharmacy_ids", p.uid);
    bool has_response = store.Get(ResponsePath(order_id, p.uid), txn).has_value();
    bool selected_here = Str(*order, "selected_pharmacy_id") == p.uid;
    std::vector<fsv1::Write> writes;
    if (status == "pending" && (replied || has_response)) {
      outcome = "withdrawn";
      writes.push_back(store.Update(OrderPath(order_id))
                           .ArrayRemove("responded_pharmacy_ids", {S(p.uid)})
                           .ServerTime("updated_at"));
    } else if (status == "selected_by_patient" && selected_here) {
      // The treatment is not available after all: the patient is told, and the request goes
      // back to the other pharmacies of its governorate (not to this one).
      outcome = "republished";
      writes.push_back(
          store.Update(OrderPath(order_id))
              .Field("status", S("pending"))
              .Remove("selected_pharmacy_id")
              .Remove("selected_pharmacy_data")
              .Remove("selected_at")
              .Remove("selected_sub_message")
              .Field("pharmacy_withdrawal.pharmacy_id", S(p.uid))
              .Field("pharmacy_withdrawal.pharmacy_name", S(Str(p.profile, "pharmacy_name")))
              .Field("pharmacy_withdrawal.message",
                     S("الصيدلية المختارة أبلغت بعدم توفر العلاج، وأعيد إرسال طلبك إلى الصيدليات الأخرى."))
              .ServerTime("pharmacy_withdrawal.at")
              .ArrayRemove("responded_pharmacy_ids", {S(p.uid)})
              .ArrayUnion("ignored_by", {S(p.uid)})
              .ServerTime("updated_at"));
    } else {
      Fail("FAILED_PRECONDITION", "This pharmacy has no reply on this order that can be withdrawn.");
    }
    if (has_response) writes.push_back(store.Delete(ResponsePath(order_id, p.uid)));
    return writes;
  });
  return json{{"success", true}, {"orderId", order_id}, {"outcome", outcome}};
}

json FunctionsService::Impl::UploadPharmacyImageSecure(const Args& a, const CallerIdentity& c) {
  auto [bytes, type] = ReadImage(a, kPharmacyImageMaxBytes);
  Pharmacy p = LoadCaller(c);
  ObjectStore& files = Objects();
  std::string path = "pharmacies/" + p.uid + "/" + RandomId(20) + ExtensionFor(type);
  std::string url;
  try {
    files.Put(path, bytes, type);
    url = files.DownloadUrl(path);
  } catch (const std::exception& e) {
    std::cerr << "vantor-cloud functions: storing a pharmacy image failed: " << e.what() << "\n";
    try {
      files.Remove(path);
    } catch (const std::exception&) {
    }
    Fail("UNAVAILABLE", "The image could not be stored. Try again.");
  }
  return json{{"success", true}, {"path", path}, {"url", url}, {"contentType", type}};
}

json FunctionsService::Impl::SyncOpenResponsePharmacyImage(const Args& a, const CallerIdentity& c) {
  std::string url = a.Text("imageUrl", 0, 2048);
  if (!url.empty() && url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
    InvalidArgument("`imageUrl` must be an http(s) address or empty.");
  size_t updated = 0;
  store.Transaction([&](const std::string& txn) {
    Pharmacy p = LoadCaller(c, txn);
    std::vector<fsv1::Write> writes;
    auto orders = store.Query("", kOrders, {{"responded_pharmacy_ids", S(p.uid), true}}, false, txn);
    for (const auto& order : orders) {
      std::string status = Str(order, "status");
      bool open = status == "pending" || (Str(order, "selected_pharmacy_id") == p.uid &&
                                          (status == "selected_by_patient" || status == "out_for_delivery" ||
                                           status == "delivery_cancellation_requested"));
      if (!open) continue;
      std::string path = ResponsePath(DocId(order), p.uid);
      if (!store.Get(path, txn)) continue;
      writes.push_back(store.Update(path).Field("pharmacy_image_url", S(url)).ServerTime("updated_at"));
      if (writes.size() >= 500) break;  // one commit's limit; older orders keep their image
    }
    updated = writes.size();
    return writes;
  });
  return json{{"success", true}, {"updated", updated}};
}

json FunctionsService::Impl::GetPrescriptionAccessUrl(const Args& a, const CallerIdentity& c) {
  std::string order_id = ReadOrderId(a);
  if (a.Text("purpose", 1, 16) != "view") InvalidArgument("`purpose` must be \"view\".");
  Pharmacy p = LoadCaller(c);
  auto order = store.Get(OrderPath(order_id));
  if (!order) Fail("NOT_FOUND", "The order does not exist.");
  bool selected_here = Str(*order, "selected_pharmacy_id") == p.uid;
  bool open_here = Str(*order, "status") == "pending" && IsTrue(*order, "opaque_order_id") &&
                   GovernorateMatches(*order, p.profile);
  if (!selected_here && !open_here)
    Fail("PERMISSION_DENIED", "This order's prescription is not for this pharmacy.");
  std::string path = Trim(Str(*order, "prescription_path"));
  if (path.empty()) Fail("NOT_FOUND", "The order has no prescription image.");
  if (!IsSafeObjectPath(path)) Fail("FAILED_PRECONDITION", "The order's image path is not valid.");
  ObjectStore& files = Objects();
  std::string url;
  auto expires = Now() + opt.link_ttl;
  try {
    url = files.SignedUrl(path, opt.link_ttl);
  } catch (const std::exception& e) {
    std::cerr << "vantor-cloud functions: signing a prescription link failed: " << e.what() << "\n";
    Fail("UNAVAILABLE", "The image link could not be made. Try again.");
  }
  return json{{"url", url}, {"expiresAt", IsoUtc(expires)}};
}

}  // namespace vantor::cloud::functions

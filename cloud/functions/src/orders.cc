// Replies to orders and their withdrawal, the pharmacy image and its sync into open replies,
// and links to prescription images.
#include <cctype>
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
  Pharmacy p = LoadCaller(c);
  // The open replies, found first; then updated in commits of at most one commit's limit, each
  // checking again that the reply is still there and its order still open.
  std::vector<std::string> orders;
  for (const auto& order : store.Query("", kOrders, {{"responded_pharmacy_ids", S(p.uid), true}})) {
    const std::string status = Str(order, "status");
    const bool open =
        status == "pending" || (Str(order, "selected_pharmacy_id") == p.uid &&
                                (status == "selected_by_patient" || status == "out_for_delivery" ||
                                 status == "delivery_cancellation_requested"));
    if (open) orders.push_back(DocId(order));
  }
  constexpr size_t kChunk = 500;  // one commit's limit
  size_t updated = 0;
  for (size_t from = 0; from < orders.size(); from += kChunk) {
    size_t in_chunk = 0;
    try {
      store.Transaction([&](const std::string& txn) {
        LoadCaller(c, txn);
        std::vector<fsv1::Write> writes;
        for (size_t i = from; i < std::min(orders.size(), from + kChunk); ++i) {
          const std::string path = ResponsePath(orders[i], p.uid);
          if (!store.Get(path, txn)) continue;
          writes.push_back(store.Update(path).Field("pharmacy_image_url", S(url)).ServerTime("updated_at"));
        }
        in_chunk = writes.size();
        return writes;
      });
    } catch (const FnError& e) {
      // Some replies keep the old image: say so, with how far it got.
      std::cerr << "vantor-cloud functions: syncOpenResponsePharmacyImage stopped: " << e.what() << "\n";
      return json{{"success", false}, {"updated", updated}, {"remaining", orders.size() - from}};
    }
    updated += in_chunk;
  }
  return json{{"success", true}, {"updated", updated}};
}

namespace {

// "http://127.0.0.1:47081/v0/b/<bucket>/o/<name>?..." -> {"http://127.0.0.1:47081", "/v0/b/..."}.
std::pair<std::string, std::string> SplitLink(const std::string& url) {
  const auto at = url.find("/v0/b/");
  if (at == std::string::npos || url.find("://") == std::string::npos || url.find("://") > at) return {};
  return {url.substr(0, at), url.substr(at)};
}

// The object name a link of this server names, still encoded, or empty.
std::string EncodedObjectOf(const std::string& rest) {
  const auto o = rest.find("/o/");
  if (o == std::string::npos) return {};
  return rest.substr(o + 3, rest.find('?') == std::string::npos ? std::string::npos : rest.find('?') - o - 3);
}

std::string Encoded(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : name) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

}  // namespace

size_t FunctionsService::Impl::RebasePharmacyImageLinks(const std::string& base) {
  if (base.empty()) return 0;
  size_t changed = 0;
  auto rebase = [&](const fsv1::Document& doc, const std::string& path, const std::string& folder) {
    const std::string url = Str(doc, "pharmacy_image_url");
    auto [old_base, rest] = SplitLink(url);
    if (rest.empty() || old_base == base) return;
    // Only this server's links to the pharmacy's own folder: anything else is left alone.
    if (EncodedObjectOf(rest).rfind(Encoded(folder), 0) != 0) return;
    if (store.CommitPlain({store.Update(path).Field("pharmacy_image_url", S(base + rest))})) ++changed;
  };
  for (const auto& profile : store.Query("", kProfiles, {}))
    rebase(profile, std::string(kProfiles) + "/" + DocId(profile), "pharmacies/" + DocId(profile) + "/");
  for (const auto& reply : store.Query("", "responses", {}, /*all_descendants=*/true)) {
    const std::string name = reply.name();
    const std::string path = name.substr(name.find("/documents/") + 11);
    rebase(reply, path, "pharmacies/" + DocId(reply) + "/");
  }
  return changed;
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

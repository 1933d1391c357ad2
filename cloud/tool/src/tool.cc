#include "vantor/cloud/tool.h"

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "errors.h"
#include "store.h"
#include "text.h"
#include "vantor/cloud/server.h"

namespace vantor::cloud::tool {

using functions::Value;
using functions::fsv1::Document;
using functions::fsv1::Write;
using nlohmann::json;
namespace fn = vantor::cloud::functions;

namespace {

std::string Order(const std::string& id) { return "orders/" + id; }
std::string Consultation(const std::string& id) { return "consultations/" + id; }

// A text argument: trimmed, of `min`..`max` characters, without control characters.
std::string Checked(const std::string& value, const char* what, size_t min, size_t max,
                    bool newlines = false) {
  std::string t = fn::Trim(value);
  size_t n = fn::CodePoints(t);
  if (n == std::string::npos || n < min || n > max || fn::HasControlChars(t, newlines))
    throw ToolError(std::string(what) + " must be " + std::to_string(min) + " to " + std::to_string(max) +
                    " characters of text");
  return t;
}

std::string CheckedId(const std::string& value, const char* what) {
  std::string t = fn::Trim(value);
  if (!fn::IsDocumentId(t)) throw ToolError(std::string(what) + " is not an identifier");
  return t;
}

void CheckImage(const std::string& bytes, size_t max, std::string* type) {
  if (bytes.empty() || bytes.size() > max) throw ToolError("the image is empty or larger than the limit");
  *type = fn::SniffImageType(bytes);
  if (type->empty()) throw ToolError("the file is not a JPEG, PNG or WebP image");
}

Write Event(const fn::Store& store, const std::string& pharmacy, const char* type,
            const std::string& order_id) {
  return store.Create("pharmacy_order_events/" + fn::RandomId(20))
      .Field("pharmacy_id", fn::S(pharmacy))
      .Field("type", fn::S(type))
      .Field("order_id", fn::S(order_id))
      .Field("read", fn::B(false))
      .ServerTime("created_at");
}

std::vector<std::string> Strings(const Document& doc, const std::string& field) {
  std::vector<std::string> out;
  const Value* v = fn::Field(doc, field);
  if (!v || v->value_type_case() != Value::kArrayValue) return out;
  for (const auto& e : v->array_value().values())
    if (e.value_type_case() == Value::kStringValue) out.push_back(e.string_value());
  return out;
}

}  // namespace

struct PatientAdmin::State {
  explicit State(const ToolContext& c) : context(c), store(*c.db, c.project_id) {}
  ToolContext context;
  fn::Store store;

  // Runs a transaction, turning the functions' refusals into the tool's.
  void Transaction(const std::function<std::vector<Write>(const std::string&)>& body) {
    try {
      store.Transaction(body);
    } catch (const fn::FnError& e) {
      throw ToolError(e.what());
    }
  }
  Document Need(const std::string& path, const std::string& txn, const char* what) {
    auto doc = store.Get(path, txn);
    if (!doc) throw ToolError(std::string("no such ") + what);
    return *doc;
  }
  std::string StoreImage(const std::string& path_stem, const std::string& bytes, size_t max) {
    std::string type;
    CheckImage(bytes, max, &type);
    if (!context.files) throw ToolError("file storage is not available");
    std::string path = path_stem + fn::ExtensionFor(type);
    context.files->Put(path, bytes, type);
    return path;
  }
  void RemoveImage(const std::string& path) {
    if (!context.files || path.empty()) return;
    try {
      context.files->Remove(path);
    } catch (const std::exception&) {
    }
  }
  void SetPharmacyState(const std::string& uid, const char* status, bool active) {
    std::string id = CheckedId(uid, "the pharmacy");
    Transaction([&](const std::string& txn) {
      Need("pharmacists/" + id, txn, "pharmacy");
      std::vector<Write> writes{store.Update("pharmacists/" + id)
                                    .Field("account_status", fn::S(status))
                                    .Field("is_active", fn::B(active))
                                    .Field("is_on_duty", fn::B(false))
                                    .ServerTime("account_status_updated_at")};
      // A stopped pharmacy's device session ends: once reactivated it logs in again.
      if (!active && store.Get("pharmacist_accounts/" + id, txn))
        writes.push_back(store.Update("pharmacist_accounts/" + id)
                             .Field("active_device_id", fn::S(""))
                             .Field("session_secret_hash", fn::S(""))
                             .ServerTime("session_ended_at"));
      return writes;
    });
    if (!active && context.tokens) {
      try {
        context.tokens->RevokeRefreshTokens(id);
      } catch (const std::exception& e) {
        std::cerr << "vantor-cloud admin: ending the pharmacy's sign-ins failed: " << e.what() << "\n";
      }
    }
  }
};

PatientAdmin::PatientAdmin(ToolContext context) {
  if (!context.db) throw std::invalid_argument("PatientAdmin needs the database");
  state_ = std::make_shared<State>(context);
}

std::string PatientAdmin::CreatePatient(const NewPatient& p) {
  std::string name = Checked(p.name, "the name", 2, 120);
  std::string phone = Checked(p.phone, "the phone", 6, 30);
  std::string digits = fn::NormalizePhoneIdentity(phone);
  if (digits.size() < 7 || digits.size() > 15) throw ToolError("the phone must hold 7 to 15 digits");
  std::string governorate = Checked(p.governorate, "the governorate", 1, 40);
  if (!fn::IsGovernorate(governorate)) throw ToolError("unknown governorate: " + governorate);
  std::string address = Checked(p.address, "the address", 3, 300);
  std::string area = p.area.empty() ? address : Checked(p.area, "the area", 2, 120);
  std::string gender = p.gender.empty() ? "" : Checked(p.gender, "the gender", 1, 20);
  if (p.age && (*p.age < 0 || *p.age > 130)) throw ToolError("the age must be 0 to 130");
  std::string id = fn::RandomId(20);
  auto& s = *state_;
  s.Transaction([&](const std::string&) {
    return std::vector<Write>{s.store.Create("patients/" + id)
                                  .Field("patient_id", fn::S(id))
                                  .Field("patient_name", fn::S(name))
                                  .Field("patient_phone", fn::S(phone))
                                  .Field("patient_governorate", fn::S(governorate))
                                  .Field("patient_address", fn::S(address))
                                  .Field("patient_area", fn::S(area))
                                  .Field("patient_age", p.age ? fn::I(*p.age) : fn::NullValue())
                                  .Field("patient_gender", fn::S(gender))
                                  .ServerTime("created_at")};
  });
  return id;
}

std::string PatientAdmin::PostRequest(const NewRequest& r) {
  auto& s = *state_;
  std::string patient_id = CheckedId(r.patient_id, "the patient");
  std::string note = r.note.empty() ? "" : Checked(r.note, "the note", 0, 500, true);
  std::string delivery_note =
      r.delivery_note.empty() ? "" : Checked(r.delivery_note, "the delivery note", 0, 300, true);
  Document patient = s.Need("patients/" + patient_id, "", "patient");
  std::string governorate =
      r.governorate.empty() ? fn::Str(patient, "patient_governorate") : fn::Trim(r.governorate);
  if (governorate != fn::kAllGovernorates && !fn::IsGovernorate(governorate))
    throw ToolError("unknown governorate: " + governorate);
  std::string id = fn::RandomId(20);
  std::string image_path;
  if (r.image) image_path = s.StoreImage("prescriptions/" + patient_id + "/" + id, *r.image, 8 * 1024 * 1024);
  // First name only on the card every pharmacy of the governorate sees.
  std::string full_name = fn::Str(patient, "patient_name");
  std::string display = full_name.substr(0, full_name.find(' '));
  const Value* age = fn::Field(patient, "patient_age");
  try {
    s.Transaction([&](const std::string&) {
      return std::vector<Write>{
          s.store.Create(Order(id))
              .Field("order_id", fn::S(id))
              .Field("status", fn::S("pending"))
              .Field("opaque_order_id", fn::B(true))
              .Field("order_governorate", fn::S(governorate))
              .Field("patient_id", fn::S(patient_id))
              .Field("patient_display_name", fn::S(display))
              .Field("patient_area_address", fn::S(fn::Str(patient, "patient_area")))
              .Field("request_note", fn::S(note))
              .Field("delivery_requested", fn::B(r.delivery_requested || r.delivery_now_requested))
              .Field("delivery_now_requested", fn::B(r.delivery_now_requested))
              .Field("prescription_path", fn::S(image_path))
              .Field("responded_pharmacy_ids", fn::Array({}))
              .Field("ignored_by", fn::Array({}))
              .ServerTime("created_at")
              .ServerTime("updated_at"),
          s.store.Create(Order(id) + "/private/contact")
              .Field("patient_name", fn::S(full_name))
              .Field("patient_age", age ? *age : fn::NullValue())
              .Field("patient_phone", fn::S(fn::Str(patient, "patient_phone")))
              .Field("patient_governorate", fn::S(fn::Str(patient, "patient_governorate")))
              .Field("patient_address", fn::S(fn::Str(patient, "patient_address")))
              .Field("delivery_note", fn::S(delivery_note))};
    });
  } catch (...) {
    s.RemoveImage(image_path);
    throw;
  }
  return id;
}

void PatientAdmin::SelectPharmacy(const std::string& order_id, const std::string& pharmacist_id,
                                  bool delivery, const std::string& sub_message) {
  auto& s = *state_;
  std::string oid = CheckedId(order_id, "the order");
  std::string uid = CheckedId(pharmacist_id, "the pharmacy");
  std::string sub = sub_message.empty() ? "" : Checked(sub_message, "the sub-message", 1, 300);
  s.Transaction([&](const std::string& txn) {
    Document order = s.Need(Order(oid), txn, "order");
    if (fn::Str(order, "status") != "pending")
      throw ToolError("the order is not open (" + fn::Str(order, "status") + ")");
    auto reply = s.store.Get(Order(oid) + "/responses/" + uid, txn);
    if (!reply) throw ToolError("that pharmacy has not replied to the order");
    if (delivery && !fn::IsTrue(*reply, "has_delivery")) throw ToolError("that pharmacy does not deliver");
    fn::WriteBuilder select = s.store.Update(Order(oid));
    select.Field("status", fn::S("selected_by_patient"))
        .Field("selected_pharmacy_id", fn::S(uid))
        .Field("selected_pharmacy_data.name", fn::S(fn::Str(*reply, "pharmacy_name")))
        .Field("selected_pharmacy_data.phone", fn::S(fn::Str(*reply, "pharmacy_phone")))
        .Field("selected_pharmacy_data.delivery_selected", fn::B(delivery))
        .Field("selected_pharmacy_data.reply_type", fn::S(fn::Str(*reply, "reply_type")))
        .ServerTime("selected_at")
        .ServerTime("updated_at");
    if (!sub.empty()) select.Field("selected_sub_message", fn::S(sub));
    std::vector<Write> writes{select};
    for (const auto& other : Strings(order, "responded_pharmacy_ids"))
      if (other != uid) writes.push_back(Event(s.store, other, "selected_elsewhere", oid));
    return writes;
  });
}

void PatientAdmin::CancelRequest(const std::string& order_id) {
  auto& s = *state_;
  std::string oid = CheckedId(order_id, "the order");
  s.Transaction([&](const std::string& txn) {
    Document order = s.Need(Order(oid), txn, "order");
    std::string status = fn::Str(order, "status");
    if (status != "pending" && status != "selected_by_patient")
      throw ToolError("only a pending or selected request can be cancelled (it is " + status + ")");
    std::set<std::string> told;
    for (const auto& p : Strings(order, "responded_pharmacy_ids")) told.insert(p);
    if (std::string sel = fn::Str(order, "selected_pharmacy_id"); !sel.empty()) told.insert(sel);
    // "cancelled_by_patient" puts the order in none of a pharmacy's lists.
    std::vector<Write> writes{s.store.Update(Order(oid))
                                  .Field("status", fn::S("cancelled_by_patient"))
                                  .ServerTime("cancelled_at")
                                  .ServerTime("updated_at")};
    for (const auto& p : told) writes.push_back(Event(s.store, p, "order_canceled", oid));
    return writes;
  });
}

void PatientAdmin::RequestDeliveryCancellation(const std::string& order_id) {
  auto& s = *state_;
  std::string oid = CheckedId(order_id, "the order");
  s.Transaction([&](const std::string& txn) {
    Document order = s.Need(Order(oid), txn, "order");
    std::string status = fn::Str(order, "status");
    std::string pharmacy = fn::Str(order, "selected_pharmacy_id");
    if ((status != "selected_by_patient" && status != "out_for_delivery") || pharmacy.empty())
      throw ToolError("the order has no delivery to cancel (it is " + status + ")");
    return std::vector<Write>{s.store.Update(Order(oid))
                                  .Field("status", fn::S("delivery_cancellation_requested"))
                                  .ServerTime("delivery_cancellation_requested_at")
                                  .ServerTime("updated_at"),
                              Event(s.store, pharmacy, "delivery_cancellation_requested", oid)};
  });
}

void PatientAdmin::ConfirmDelivery(const std::string& order_id) {
  auto& s = *state_;
  std::string oid = CheckedId(order_id, "the order");
  s.Transaction([&](const std::string& txn) {
    Document order = s.Need(Order(oid), txn, "order");
    if (fn::Str(order, "status") != "out_for_delivery")
      throw ToolError("only an order out for delivery can be confirmed (it is " + fn::Str(order, "status") +
                      ")");
    return std::vector<Write>{s.store.Update(Order(oid))
                                  .Field("status", fn::S("delivered"))
                                  .ServerTime("delivered_at")
                                  .ServerTime("updated_at")};
  });
}

std::string PatientAdmin::OpenConsultation(const std::string& patient_id, const std::string& question) {
  auto& s = *state_;
  std::string pid = CheckedId(patient_id, "the patient");
  std::string q = Checked(question, "the question", 2, 2000, true);
  std::string id = fn::RandomId(20);
  s.Transaction([&](const std::string& txn) {
    Document patient = s.Need("patients/" + pid, txn, "patient");
    return std::vector<Write>{
        s.store.Create(Consultation(id))
            .Field("status", fn::S("pending"))
            .Field("question", fn::S(q))
            .Field("patient_governorate", fn::S(fn::Str(patient, "patient_governorate")))
            .Field("patient_id", fn::S(pid))
            .ServerTime("created_at")
            .ServerTime("updated_at")};
  });
  return id;
}

std::string PatientAdmin::SendMessage(const std::string& consultation_id, const std::string& patient_id,
                                      const std::string& text, const std::optional<std::string>& image) {
  auto& s = *state_;
  std::string cid = CheckedId(consultation_id, "the consultation");
  std::string pid = CheckedId(patient_id, "the patient");
  std::string body = text.empty() ? "" : Checked(text, "the text", 1, 2000, true);
  if (body.empty() && !image) throw ToolError("a message needs a text or an image");
  Document c = s.Need(Consultation(cid), "", "consultation");
  if (fn::Str(c, "patient_id") != pid) throw ToolError("the consultation is another patient's");
  if (fn::Str(c, "status") != "accepted") throw ToolError("no pharmacy has the consultation open");
  std::string id = fn::RandomId(20);
  std::string path;
  if (image) path = s.StoreImage("consultations/" + cid + "/" + id, *image, 7 * 1024 * 1024);
  try {
    s.Transaction([&](const std::string& txn) {
      Document now = s.Need(Consultation(cid), txn, "consultation");
      if (fn::Str(now, "status") != "accepted") throw ToolError("the consultation has ended");
      return std::vector<Write>{
          s.store.Create(Consultation(cid) + "/messages/" + id)
              .Field("sender_role", fn::S("patient"))
              .Field("sender_id", fn::S(pid))
              .Field("text", fn::S(body))
              .Field("image_path", fn::S(path))
              .ServerTime("created_at"),
          s.store.Update(Consultation(cid)).ServerTime("updated_at").ServerTime("last_message_at")};
    });
  } catch (...) {
    s.RemoveImage(path);
    throw;
  }
  return id;
}

void PatientAdmin::EndConsultation(const std::string& consultation_id, const std::string& patient_id) {
  auto& s = *state_;
  std::string cid = CheckedId(consultation_id, "the consultation");
  std::string pid = CheckedId(patient_id, "the patient");
  s.Transaction([&](const std::string& txn) {
    Document c = s.Need(Consultation(cid), txn, "consultation");
    if (fn::Str(c, "patient_id") != pid) throw ToolError("the consultation is another patient's");
    std::string status = fn::Str(c, "status");
    auto w = s.store.Update(Consultation(cid));
    if (status == "pending")
      w.Field("status", fn::S("cancelled_by_patient"));
    else if (status == "accepted")
      w.Field("status", fn::S("completed")).Field("ended_by_role", fn::S("patient")).ServerTime("ended_at");
    else
      throw ToolError("the consultation has already ended");
    w.ServerTime("updated_at");
    return std::vector<Write>{w};
  });
}

void PatientAdmin::SuspendPharmacy(const std::string& id) {
  state_->SetPharmacyState(id, "suspended", false);
}
void PatientAdmin::ReactivatePharmacy(const std::string& id) { state_->SetPharmacyState(id, "active", true); }
void PatientAdmin::DeletePharmacy(const std::string& id) { state_->SetPharmacyState(id, "deleted", false); }

void PatientAdmin::RemovePharmacyProfile(const std::string& uid) {
  auto& s = *state_;
  std::string id = CheckedId(uid, "the pharmacy");
  s.Transaction([&](const std::string& txn) {
    s.Need("pharmacists/" + id, txn, "pharmacy");
    std::vector<Write> writes{s.store.Delete("pharmacists/" + id)};
    if (s.store.Get("pharmacist_accounts/" + id, txn))
      writes.push_back(s.store.Update("pharmacist_accounts/" + id)
                           .Field("active_device_id", fn::S(""))
                           .Field("session_secret_hash", fn::S(""))
                           .ServerTime("session_ended_at"));
    return writes;
  });
  // After the removal has reached the program's listeners: its sign-ins end.
  if (s.context.tokens) {
    try {
      s.context.tokens->RevokeRefreshTokens(id);
    } catch (const std::exception& e) {
      std::cerr << "vantor-cloud admin: ending the pharmacy's sign-ins failed: " << e.what() << "\n";
    }
  }
}

void PatientAdmin::SetPharmacyGovernorate(const std::string& uid, const std::string& governorate) {
  auto& s = *state_;
  std::string id = CheckedId(uid, "the pharmacy");
  std::string g = fn::Trim(governorate);
  if (!fn::IsGovernorate(g)) throw ToolError("unknown governorate: " + g);
  s.Transaction([&](const std::string& txn) {
    s.Need("pharmacists/" + id, txn, "pharmacy");
    return std::vector<Write>{
        s.store.Update("pharmacists/" + id).Field("pharmacy_governorate", fn::S(g)).ServerTime("updated_at")};
  });
}

std::vector<PatientAdmin::PharmacyRow> PatientAdmin::ListPharmacies() {
  std::vector<PharmacyRow> out;
  for (const auto& p : state_->store.Query("", "pharmacists", {})) {
    PharmacyRow row;
    row.id = fn::DocId(p);
    row.name = fn::Str(p, "pharmacy_name");
    row.governorate = fn::Str(p, "pharmacy_governorate");
    row.account_status = fn::Str(p, "account_status", "active");
    const Value* active = fn::Field(p, "is_active");
    row.is_active =
        !(active && active->value_type_case() == Value::kBooleanValue && !active->boolean_value());
    out.push_back(std::move(row));
  }
  return out;
}

void PatientAdmin::EndPharmacySession(const std::string& uid) {
  auto& s = *state_;
  std::string id = CheckedId(uid, "the pharmacy");
  s.Transaction([&](const std::string& txn) {
    s.Need("pharmacist_accounts/" + id, txn, "pharmacy");
    std::vector<Write> writes{s.store.Update("pharmacist_accounts/" + id)
                                  .Field("active_device_id", fn::S(""))
                                  .Field("session_secret_hash", fn::S(""))
                                  .ServerTime("session_ended_at")};
    if (s.store.Get("pharmacists/" + id, txn))
      writes.push_back(s.store.Update("pharmacists/" + id).Field("is_on_duty", fn::B(false)));
    return writes;
  });
  if (s.context.tokens) {
    try {
      s.context.tokens->RevokeRefreshTokens(id);
    } catch (const std::exception& e) {
      std::cerr << "vantor-cloud admin: ending the pharmacy's sign-ins failed: " << e.what() << "\n";
    }
  }
}

void PatientAdmin::SetActivePatients(const std::string& governorate, int64_t count) {
  std::string g = fn::Trim(governorate);
  if (!fn::IsGovernorate(g)) throw ToolError("unknown governorate: " + g);
  if (count < 0) throw ToolError("the count cannot be negative");
  auto& s = *state_;
  // The governorate is a map key with non-ASCII letters: merge the whole map.
  s.Transaction([&](const std::string& txn) {
    fn::Fields counts;
    if (auto doc = s.store.Get("app_stats/public", txn))
      if (const Value* m = fn::Field(*doc, "active_patients_by_governorate"); m && m->has_map_value())
        for (const auto& [k, v] : m->map_value().fields()) counts[k] = v;
    counts[g] = fn::I(count);
    return std::vector<Write>{s.store.Merge("app_stats/public")
                                  .Field("active_patients_by_governorate", fn::MapValue(counts))
                                  .ServerTime("updated_at")};
  });
}

std::map<std::string, int64_t> PatientAdmin::RecountActivePatients() {
  auto& s = *state_;
  std::map<std::string, int64_t> counts;
  for (const auto& g : fn::Governorates()) counts[g] = 0;
  for (const auto& p : s.store.Query("", "patients", {})) {
    std::string g = fn::Str(p, "patient_governorate");
    if (counts.count(g)) ++counts[g];
  }
  fn::Fields m;
  for (const auto& [g, n] : counts) m[g] = fn::I(n);
  s.Transaction([&](const std::string&) {
    return std::vector<Write>{s.store.Merge("app_stats/public")
                                  .Field("active_patients_by_governorate", fn::MapValue(m))
                                  .ServerTime("updated_at")};
  });
  return counts;
}

// ---- the command line ----

namespace {

struct Parsed {
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
};

const std::set<std::string> kFlags = {"--delivery", "--delivery-now", "--recount"};

Parsed Parse(const std::vector<std::string>& args, size_t first) {
  Parsed p;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) throw std::invalid_argument("unexpected argument " + a);
    if (kFlags.count(a)) {
      p.flags.insert(a);
    } else if (auto eq = a.find('='); eq != std::string::npos) {
      p.options[a.substr(0, eq)] = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      p.options[a] = args[++i];
    } else {
      throw std::invalid_argument("missing value for " + a);
    }
  }
  return p;
}

std::string Need(const Parsed& p, const char* name) {
  auto it = p.options.find(name);
  if (it == p.options.end()) throw std::invalid_argument(std::string("missing ") + name);
  return it->second;
}
std::string Opt(const Parsed& p, const char* name) {
  auto it = p.options.find(name);
  return it == p.options.end() ? "" : it->second;
}
void Only(const Parsed& p, std::initializer_list<const char*> allowed) {
  std::set<std::string> ok(allowed.begin(), allowed.end());
  for (const auto& [k, v] : p.options)
    if (!ok.count(k)) throw std::invalid_argument("unknown option " + k);
  for (const auto& f : p.flags)
    if (!ok.count(f)) throw std::invalid_argument("unknown option " + f);
}
std::optional<std::string> ReadFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The image of a request or message: the bytes themselves (`--image-base64`, as a remote
// caller sends them) or a file to read (`--image`).
std::optional<std::string> ImageOption(const Parsed& p) {
  std::string b64 = Opt(p, "--image-base64");
  if (!b64.empty()) {
    auto bytes = fn::DecodeBase64(b64, 8 * 1024 * 1024);
    if (!bytes) throw ToolError("--image-base64 is not standard Base64 of at most 8 MiB");
    return bytes;
  }
  return ReadFile(Opt(p, "--image"));
}

json RunPatient(PatientAdmin& tool, const std::string& action, const Parsed& p) {
  if (action == "create") {
    Only(p, {"--name", "--phone", "--governorate", "--address", "--area", "--age", "--gender"});
    NewPatient n{Need(p, "--name"), Need(p, "--phone"), Need(p, "--governorate"), Need(p, "--address"),
                 Opt(p, "--area"),  std::nullopt,       Opt(p, "--gender")};
    if (!Opt(p, "--age").empty()) {
      try {
        n.age = std::stoi(Opt(p, "--age"));
      } catch (const std::exception&) {
        throw std::invalid_argument("--age needs a number");
      }
    }
    return json{{"patientId", tool.CreatePatient(n)}};
  }
  if (action == "request") {
    Only(p, {"--patient", "--governorate", "--note", "--delivery-note", "--image", "--image-base64",
             "--delivery", "--delivery-now"});
    NewRequest r;
    r.patient_id = Need(p, "--patient");
    r.governorate = Opt(p, "--governorate");
    r.note = Opt(p, "--note");
    r.delivery_note = Opt(p, "--delivery-note");
    r.delivery_requested = p.flags.count("--delivery") > 0;
    r.delivery_now_requested = p.flags.count("--delivery-now") > 0;
    r.image = ImageOption(p);
    return json{{"orderId", tool.PostRequest(r)}};
  }
  if (action == "select") {
    Only(p, {"--order", "--pharmacy", "--delivery", "--sub-message"});
    tool.SelectPharmacy(Need(p, "--order"), Need(p, "--pharmacy"), p.flags.count("--delivery") > 0,
                        Opt(p, "--sub-message"));
    return json{{"orderId", Need(p, "--order")}, {"status", "selected_by_patient"}};
  }
  if (action == "cancel") {
    Only(p, {"--order"});
    tool.CancelRequest(Need(p, "--order"));
    return json{{"orderId", Need(p, "--order")}, {"status", "cancelled_by_patient"}};
  }
  if (action == "cancel-delivery") {
    Only(p, {"--order"});
    tool.RequestDeliveryCancellation(Need(p, "--order"));
    return json{{"orderId", Need(p, "--order")}, {"status", "delivery_cancellation_requested"}};
  }
  if (action == "confirm-delivery") {
    Only(p, {"--order"});
    tool.ConfirmDelivery(Need(p, "--order"));
    return json{{"orderId", Need(p, "--order")}, {"status", "delivered"}};
  }
  if (action == "consult") {
    Only(p, {"--patient", "--question"});
    return json{{"consultationId", tool.OpenConsultation(Need(p, "--patient"), Need(p, "--question"))}};
  }
  if (action == "message") {
    Only(p, {"--consultation", "--patient", "--text", "--image", "--image-base64"});
    return json{{"messageId", tool.SendMessage(Need(p, "--consultation"), Need(p, "--patient"),
                                               Opt(p, "--text"), ImageOption(p))}};
  }
  if (action == "end") {
    Only(p, {"--consultation", "--patient"});
    tool.EndConsultation(Need(p, "--consultation"), Need(p, "--patient"));
    return json{{"consultationId", Need(p, "--consultation")}, {"ended", true}};
  }
  throw std::invalid_argument("unknown patient action " + action);
}

json RunAdmin(PatientAdmin& tool, const std::string& action, const Parsed& p) {
  if (action == "suspend" || action == "reactivate" || action == "delete") {
    Only(p, {"--pharmacy"});
    std::string id = Need(p, "--pharmacy");
    if (action == "suspend") tool.SuspendPharmacy(id);
    if (action == "reactivate") tool.ReactivatePharmacy(id);
    if (action == "delete") tool.DeletePharmacy(id);
    return json{{"pharmacyId", id},
                {"accountStatus", action == "reactivate" ? "active"
                                  : action == "suspend"  ? "suspended"
                                                         : "deleted"}};
  }
  if (action == "remove-profile") {
    Only(p, {"--pharmacy"});
    tool.RemovePharmacyProfile(Need(p, "--pharmacy"));
    return json{{"pharmacyId", Need(p, "--pharmacy")}, {"profileRemoved", true}};
  }
  if (action == "governorate") {
    Only(p, {"--pharmacy", "--governorate"});
    tool.SetPharmacyGovernorate(Need(p, "--pharmacy"), Need(p, "--governorate"));
    return json{{"pharmacyId", Need(p, "--pharmacy")}, {"governorate", fn::Trim(Need(p, "--governorate"))}};
  }
  if (action == "pharmacies") {
    Only(p, {});
    json list = json::array();
    for (const auto& row : tool.ListPharmacies())
      list.push_back({{"pharmacyId", row.id},
                      {"pharmacyName", row.name},
                      {"governorate", row.governorate},
                      {"accountStatus", row.account_status},
                      {"isActive", row.is_active}});
    return json{{"pharmacies", list}};
  }
  if (action == "end-session") {
    Only(p, {"--pharmacy"});
    tool.EndPharmacySession(Need(p, "--pharmacy"));
    return json{{"pharmacyId", Need(p, "--pharmacy")}, {"sessionEnded", true}};
  }
  if (action == "stats") {
    Only(p, {"--governorate", "--count", "--recount"});
    if (p.flags.count("--recount"))
      return json{{"activePatientsByGovernorate", tool.RecountActivePatients()}};
    int64_t count;
    try {
      size_t used = 0;
      std::string text = Need(p, "--count");
      count = std::stoll(text, &used);
      if (used != text.size()) throw std::invalid_argument("x");
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument("--count needs a whole number");
    } catch (const std::out_of_range&) {
      throw std::invalid_argument("--count is out of range");
    }
    tool.SetActivePatients(Need(p, "--governorate"), count);
    return json{{"governorate", Need(p, "--governorate")}, {"activePatients", count}};
  }
  throw std::invalid_argument("unknown admin action " + action);
}

}  // namespace

std::string Usage() {
  return "usage:\n"
         "  vantor-cloud patient create --name N --phone P --governorate G --address A [--area A] [--age N] "
         "[--gender G]\n"
         "  vantor-cloud patient request --patient ID [--governorate G|الكل] [--note T] [--image FILE]\n"
         "                               [--delivery] [--delivery-now] [--delivery-note T]\n"
         "  vantor-cloud patient select --order ID --pharmacy UID [--delivery] [--sub-message T]\n"
         "  vantor-cloud patient cancel|cancel-delivery|confirm-delivery --order ID\n"
         "  vantor-cloud patient consult --patient ID --question T\n"
         "  vantor-cloud patient message --consultation ID --patient ID [--text T] [--image FILE]\n"
         "  vantor-cloud patient end --consultation ID --patient ID\n"
         "  vantor-cloud admin suspend|reactivate|delete|end-session|remove-profile --pharmacy UID\n"
         "  vantor-cloud admin governorate --pharmacy UID --governorate G\n"
         "  vantor-cloud admin pharmacies\n"
         "  vantor-cloud admin stats --governorate G --count N | --recount\n";
}

int RunCommand(const std::vector<std::string>& args, const ToolContext& context, std::ostream& out,
               std::ostream& err) {
  if (args.size() < 2 || (args[0] != "patient" && args[0] != "admin")) {
    err << Usage();
    return 2;
  }
  try {
    Parsed p = Parse(args, 2);
    PatientAdmin tool(context);
    json answer = args[0] == "patient" ? RunPatient(tool, args[1], p) : RunAdmin(tool, args[1], p);
    out << answer.dump() << "\n";
    return 0;
  } catch (const std::invalid_argument& e) {
    err << "vantor-cloud " << args[0] << ": " << e.what() << "\n" << Usage();
    return 2;
  } catch (const ToolError& e) {
    err << "vantor-cloud " << args[0] << " " << args[1] << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << "vantor-cloud " << args[0] << " " << args[1] << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace vantor::cloud::tool

// Access rules of the document database for a signed-in pharmacy.
//
// A call passes when its token is valid and every document it reads, every query it runs and
// every write it makes matches a row of the tables below. Rules see the stored document as it
// is before the call (Firestore's `resource`) and the fields a write sets (`request.resource`).
// A query passes only when its own filters confine every possible result to a readable row,
// as Firestore's rules demand ("rules are not filters").
#include "vantor/cloud/access_rules.h"

#include <google/firestore/v1/firestore.pb.h>

#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "vantor/cloud/server.h"

namespace vantor::cloud::rules {

namespace fsv1 = google::firestore::v1;
using grpc::Status;
using grpc::StatusCode;

namespace {

// ---- texts the program writes ----
constexpr std::string_view kAllGovernorates = "الكل";
constexpr std::string_view kNoteNoShow = "لم يصرف";
constexpr std::string_view kNoteDispensed = "تم صرف العلاج";
constexpr std::string_view kNoteOutForDelivery = "بانتظار تأكيد استلام المريض";
constexpr std::string_view kNoteCanceled = "تم إلغاء الطلب من قبل المريض";
constexpr std::string_view kCourierNotice = "تم تسليم طلبك إلى المندوب، يرجى انتظار اتصال المندوب للتوصيل.";

const std::set<std::string_view> kFinalStatuses = {"dispensed", "delivered", "no_show",
                                                   "canceled_by_patient"};

// ---- values ----
const fsv1::Value* Field(const fsv1::Document* doc, std::string_view name) {
  if (!doc) return nullptr;
  auto it = doc->fields().find(std::string(name));
  return it == doc->fields().end() ? nullptr : &it->second;
}
bool IsStr(const fsv1::Value* v) { return v && v->value_type_case() == fsv1::Value::kStringValue; }
bool StrIs(const fsv1::Value* v, std::string_view s) { return IsStr(v) && v->string_value() == s; }
bool BoolIs(const fsv1::Value* v, bool b) {
  return v && v->value_type_case() == fsv1::Value::kBooleanValue && v->boolean_value() == b;
}
std::string Str(const fsv1::Value* v) { return IsStr(v) ? v->string_value() : std::string(); }
std::string Trim(std::string s) {
  const char* ws = " \t\r\n";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

// ---- names ----
// A path relative to the documents root, split into segments.
using Segments = std::vector<std::string>;

Segments Split(std::string_view path) {
  Segments out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    out.emplace_back(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Matches "orders/{id}/private/contact" against segments; fills the {names}.
bool Match(std::string_view pattern, const Segments& segs, std::map<std::string, std::string>* ids) {
  Segments pat = Split(pattern);
  if (pat.size() != segs.size()) return false;
  for (size_t i = 0; i < pat.size(); ++i) {
    if (segs[i].empty()) return false;
    if (pat[i].size() > 2 && pat[i].front() == '{' && pat[i].back() == '}') {
      (*ids)[pat[i].substr(1, pat[i].size() - 2)] = segs[i];
    } else if (pat[i] != segs[i]) {
      return false;
    }
  }
  return true;
}

// A simple top-level field path (defined with the write checks below).
std::string TopLevelField(const std::string& path);

// ---- the caller ----
struct Caller {
  std::string uid;   // the pharmacist identifier
  std::string root;  // "projects/P/databases/(default)/documents"
  DocumentSource* docs = nullptr;

  // The pharmacist's own profile, read once per call.
  const fsv1::Document* Profile() {
    if (!profile_read_) {
      profile_ = docs->Get(root + "/pharmacists/" + uid);
      profile_read_ = true;
    }
    return profile_ ? &*profile_ : nullptr;
  }
  // An account that exists and is neither suspended nor deleted.
  bool Active() {
    const fsv1::Document* p = Profile();
    if (!p) return false;
    if (BoolIs(Field(p, "is_active"), false)) return false;
    const fsv1::Value* status = Field(p, "account_status");
    return !(StrIs(status, "suspended") || StrIs(status, "deleted"));
  }
  // The governorates whose requests reach this pharmacy's feed: its own and "all".
  std::set<std::string> FeedGovernorates() {
    std::set<std::string> out{std::string(kAllGovernorates)};
    std::string own = Trim(Str(Field(Profile(), "pharmacy_governorate")));
    if (!own.empty()) out.insert(own);
    return out;
  }
  std::string Governorate() { return Trim(Str(Field(Profile(), "pharmacy_governorate"))); }

  std::optional<fsv1::Document> Get(const std::string& path) { return docs->Get(root + "/" + path); }

 private:
  std::optional<fsv1::Document> profile_;
  bool profile_read_ = false;
};

// The equality and "in" constraints of a query's filter, from its top-level AND chain. Other
// parts (OR, inequalities) only narrow the result further and are ignored here.
struct Constraints {
  std::multimap<std::string, std::vector<fsv1::Value>> by_field;

  void Collect(const fsv1::StructuredQuery::Filter& f) {
    if (f.has_field_filter()) {
      const auto& ff = f.field_filter();
      const std::string field = TopLevelField(ff.field().field_path());
      if (ff.op() == fsv1::StructuredQuery::FieldFilter::EQUAL) {
        by_field.emplace(field, std::vector<fsv1::Value>{ff.value()});
      } else if (ff.op() == fsv1::StructuredQuery::FieldFilter::IN && ff.value().has_array_value()) {
        const auto& vals = ff.value().array_value().values();
        by_field.emplace(field, std::vector<fsv1::Value>(vals.begin(), vals.end()));
      }
    } else if (f.has_composite_filter() &&
               f.composite_filter().op() == fsv1::StructuredQuery::CompositeFilter::AND) {
      for (const auto& sub : f.composite_filter().filters()) Collect(sub);
    }
  }

  // Some constraint on `field` allows only values for which `ok` holds.
  bool Confines(const std::string& field, const std::function<bool(const fsv1::Value&)>& ok) const {
    auto [b, e] = by_field.equal_range(field);
    for (auto it = b; it != e; ++it) {
      if (it->second.empty()) continue;
      bool all = true;
      for (const auto& v : it->second) all = all && ok(v);
      if (all) return true;
    }
    return false;
  }
  bool ConfinesTo(const std::string& field, std::string_view text) const {
    return Confines(field, [&](const fsv1::Value& v) { return StrIs(&v, text); });
  }
  bool ConfinesToBool(const std::string& field, bool b) const {
    return Confines(field, [&](const fsv1::Value& v) { return BoolIs(&v, b); });
  }
  bool ConfinesToSet(const std::string& field, const std::set<std::string>& allowed) const {
    return Confines(field,
                    [&](const fsv1::Value& v) { return IsStr(&v) && allowed.count(v.string_value()) > 0; });
  }
};

using Ids = std::map<std::string, std::string>;

// A readable kind of document. `doc` decides for a document read (null when it does not
// exist); `query` decides whether a query's constraints keep every result readable (null:
// this kind is never queried). `needs_doc` false lets a missing document be read (its
// absence is what the program looks for).
struct ReadRule {
  const char* pattern;
  const char* what;
  bool needs_doc;
  std::function<bool(Caller&, const Ids&, const fsv1::Document*)> doc;
  std::function<bool(Caller&, const Ids&, const Constraints&)> query;
};

bool InFeed(Caller& c, const fsv1::Document* order) {
  auto govs = c.FeedGovernorates();
  return StrIs(Field(order, "status"), "pending") && BoolIs(Field(order, "opaque_order_id"), true) &&
         IsStr(Field(order, "order_governorate")) && govs.count(Str(Field(order, "order_governorate"))) > 0;
}
bool SelectedFor(Caller& c, const fsv1::Document* order) {
  return StrIs(Field(order, "selected_pharmacy_id"), c.uid);
}
bool AcceptedBy(Caller& c, const fsv1::Document* consultation) {
  return StrIs(Field(consultation, "pharmacy_id"), c.uid);
}
bool PendingInGovernorate(Caller& c, const fsv1::Document* consultation) {
  const std::string gov = c.Governorate();
  return !gov.empty() && StrIs(Field(consultation, "status"), "pending") &&
         StrIs(Field(consultation, "patient_governorate"), gov);
}
bool ParentOrderSelectedFor(Caller& c, const Ids& ids) {
  auto order = c.Get("orders/" + ids.at("order"));
  return order && SelectedFor(c, &*order);
}
bool ParentConsultationAcceptedBy(Caller& c, const Ids& ids) {
  auto consultation = c.Get("consultations/" + ids.at("consultation"));
  return consultation && AcceptedBy(c, &*consultation);
}

// What a signed-in pharmacy may read.
const std::vector<ReadRule>& ReadRules() {
  static const std::vector<ReadRule> rules = {
      {"pharmacists/{id}", "its own profile (also when it no longer exists)", false,
       [](Caller& c, const Ids& ids, const fsv1::Document*) { return ids.at("id") == c.uid; }, nullptr},
      {"orders/{id}", "a pending request addressed to its governorate or to all", true,
       [](Caller& c, const Ids&, const fsv1::Document* d) { return c.Active() && InFeed(c, d); },
       [](Caller& c, const Ids&, const Constraints& q) {
         return c.Active() && q.ConfinesTo("status", "pending") &&
                q.ConfinesToBool("opaque_order_id", true) &&
                q.ConfinesToSet("order_governorate", c.FeedGovernorates());
       }},
      {"orders/{id}", "an order whose patient selected it", true,
       [](Caller& c, const Ids&, const fsv1::Document* d) { return c.Active() && SelectedFor(c, d); },
       [](Caller& c, const Ids&, const Constraints& q) {
         return c.Active() && q.ConfinesTo("selected_pharmacy_id", c.uid);
       }},
      {"orders/{order}/private/contact", "the patient's contact of an order selected for it", false,
       [](Caller& c, const Ids& ids, const fsv1::Document*) {
         return c.Active() && ParentOrderSelectedFor(c, ids);
       },
       nullptr},
      {"pharmacy_order_events/{id}", "its own order events", true,
       [](Caller& c, const Ids&, const fsv1::Document* d) {
         return c.Active() && StrIs(Field(d, "pharmacy_id"), c.uid);
       },
       [](Caller& c, const Ids&, const Constraints& q) {
         return c.Active() && q.ConfinesTo("pharmacy_id", c.uid);
       }},
      {"consultations/{id}", "a pending consultation of its governorate", true,
       [](Caller& c, const Ids&, const fsv1::Document* d) {
         return c.Active() && PendingInGovernorate(c, d);
       },
       [](Caller& c, const Ids&, const Constraints& q) {
         const std::string gov = c.Governorate();
         return c.Active() && !gov.empty() && q.ConfinesTo("status", "pending") &&
                q.ConfinesTo("patient_governorate", gov);
       }},
      {"consultations/{id}", "a consultation it accepted", true,
       [](Caller& c, const Ids&, const fsv1::Document* d) { return c.Active() && AcceptedBy(c, d); },
       [](Caller& c, const Ids&, const Constraints& q) {
         return c.Active() && q.ConfinesTo("pharmacy_id", c.uid);
       }},
      {"consultations/{consultation}/messages/{id}", "the chat of a consultation it accepted", true,
       [](Caller& c, const Ids& ids, const fsv1::Document*) {
         return c.Active() && ParentConsultationAcceptedBy(c, ids);
       },
       [](Caller& c, const Ids& ids, const Constraints&) {
         return c.Active() && ParentConsultationAcceptedBy(c, ids);
       }},
      // Also before it exists: the dashboard's statistics line listens from the first start on.
      {"app_stats/public", "the public statistics (also while they do not exist yet)", false,
       [](Caller& c, const Ids&, const fsv1::Document*) { return c.Active(); }, nullptr},
  };
  return rules;
}

// ---- writes ----

// One write, reduced to what the rules look at.
struct Change {
  std::map<std::string, const fsv1::Value*> set;                                     // field -> new value
  std::map<std::string, const fsv1::DocumentTransform::FieldTransform*> transforms;  // field -> transform
};

bool AppendsOnly(const Change& w, const std::string& field, const std::string& uid) {
  if (!w.set.empty() || w.transforms.size() != 1) return false;
  auto it = w.transforms.find(field);
  if (it == w.transforms.end() || !it->second->has_append_missing_elements()) return false;
  const auto& vals = it->second->append_missing_elements().values();
  return vals.size() == 1 && StrIs(&vals[0], uid);
}

// The write sets exactly `fields` (no transforms), each passing its check.
bool SetsExactly(const Change& w,
                 const std::map<std::string, std::function<bool(const fsv1::Value*)>>& fields) {
  if (!w.transforms.empty() || w.set.size() != fields.size()) return false;
  for (const auto& [name, ok] : fields) {
    auto it = w.set.find(name);
    if (it == w.set.end() || !ok(it->second)) return false;
  }
  return true;
}

auto Text(std::string_view t) {
  return [t](const fsv1::Value* v) { return StrIs(v, t); };
}
// Characters (code points), as the functions count them: a name of three-byte letters fits
// as well as one of ASCII letters.
size_t Characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
auto AnyText(size_t max = 256) {
  return [max](const fsv1::Value* v) { return IsStr(v) && Characters(v->string_value()) <= max; };
}
auto Flag(bool b) {
  return [b](const fsv1::Value* v) { return BoolIs(v, b); };
}

bool DeliveryMode(const fsv1::Document* order) {
  const fsv1::Value* data = Field(order, "selected_pharmacy_data");
  bool selected = false;
  if (data && data->has_map_value()) {
    auto it = data->map_value().fields().find("delivery_selected");
    selected = it != data->map_value().fields().end() && BoolIs(&it->second, true);
  }
  return selected || BoolIs(Field(order, "delivery_now_requested"), true);
}

std::string OrderStatus(const fsv1::Document* order) { return Str(Field(order, "status")); }

// A kind of write. `existing` is the stored document (writes never create one).
struct WriteRule {
  const char* pattern;
  const char* what;
  std::function<bool(Caller&, const Ids&, const fsv1::Document& existing, const Change&)> allow;
};

// What a signed-in pharmacy may write.
const std::vector<WriteRule>& WriteRules() {
  static const std::vector<WriteRule> rules = {
      {"pharmacists/{id}", "its delivery offer",
       [](Caller& c, const Ids& ids, const fsv1::Document&, const Change& w) {
         if (ids.at("id") != c.uid || !c.Active() || !w.transforms.empty() || !w.set.count("has_delivery"))
           return false;
         for (const auto& [name, v] : w.set) {
           if (name == "has_delivery" && v->value_type_case() == fsv1::Value::kBooleanValue) continue;
           if (name == "delivery_updated_at" && AnyText(64)(v)) continue;
           return false;
         }
         return true;
       }},
      {"pharmacists/{id}", "its pharmacy image fields (a path inside its own storage folder, or empty)",
       [](Caller& c, const Ids& ids, const fsv1::Document&, const Change& w) {
         if (ids.at("id") != c.uid || !c.Active() || !w.transforms.empty() || w.set.empty()) return false;
         const std::string folder = "pharmacies/" + c.uid + "/";
         for (const auto& [name, v] : w.set) {
           if (name == "pharmacy_image_url" && AnyText(2048)(v)) continue;
           if (name == "pharmacy_image_path" && AnyText(1024)(v) &&
               (v->string_value().empty() || v->string_value().rfind(folder, 0) == 0))
             continue;
           return false;
         }
         return true;
       }},
      {"orders/{id}", "hide a request of its feed: its own identifier joins ignored_by",
       [](Caller& c, const Ids&, const fsv1::Document& order, const Change& w) {
         return c.Active() && InFeed(c, &order) && AppendsOnly(w, "ignored_by", c.uid);
       }},
      {"orders/{id}",
       "clear a finished order from its archive: its own identifier joins hidden_completed_for",
       [](Caller& c, const Ids&, const fsv1::Document& order, const Change& w) {
         return c.Active() && SelectedFor(c, &order) && kFinalStatuses.count(OrderStatus(&order)) &&
                AppendsOnly(w, "hidden_completed_for", c.uid);
       }},
      {"orders/{id}", "a selected order was not collected",
       [](Caller& c, const Ids&, const fsv1::Document& order, const Change& w) {
         const std::string s = OrderStatus(&order);
         const bool from_ok = s == "selected_by_patient" || s == "no_show" ||
                              (s == "out_for_delivery" && !DeliveryMode(&order));
         return c.Active() && SelectedFor(c, &order) && from_ok &&
                SetsExactly(w, {{"status", Text("no_show")},
                                {"no_show_at", AnyText(64)},
                                {"pharmacist_archive_note", Text(kNoteNoShow)}});
       }},
      {"orders/{id}", "a selected order was dispensed at the counter (also after it was not collected)",
       [](Caller& c, const Ids&, const fsv1::Document& order, const Change& w) {
         const std::string s = OrderStatus(&order);
         const bool from_ok =
             (s == "selected_by_patient" && !DeliveryMode(&order)) || s == "no_show" || s == "dispensed";
         return c.Active() && SelectedFor(c, &order) && from_ok &&
                SetsExactly(w, {{"status", Text("dispensed")},
                                {"dispensed_at", AnyText(64)},
                                {"pharmacist_archive_note", Text(kNoteDispensed)}});
       }},
      {"orders/{id}",
       "a selected order in delivery mode went out with the courier, with the patient's notice",
       [](Caller& c, const Ids&, const fsv1::Document& order, const Change& w) {
         const std::string s = OrderStatus(&order);
         const bool from_ok = (s == "selected_by_patient" || s == "out_for_delivery") && DeliveryMode(&order);
         return c.Active() && SelectedFor(c, &order) && from_ok &&
                SetsExactly(w, {{"status", Text("out_for_delivery")},
                                {"out_for_delivery_at", AnyText(64)},
                                {"pharmacist_archive_note", Text(kNoteOutForDelivery)},
                                {"patient_delivery_update_created", Flag(true)},
                                {"patient_delivery_update_seen", Flag(false)},
                                {"patient_delivery_update_hidden", Flag(false)},
                                {"patient_delivery_update_at", AnyText(64)},
                                {"patient_delivery_update_message", Text(kCourierNotice)},
                                {"patient_delivery_update_pharmacy_name", AnyText(256)},
                                {"patient_delivery_update_pharmacy_phone", AnyText(64)}});
       }},
      {"orders/{id}", "confirm the patient's cancellation of a delivery",
       [](Caller& c, const Ids&, const fsv1::Document& order, const Change& w) {
         return c.Active() && SelectedFor(c, &order) &&
                OrderStatus(&order) == "delivery_cancellation_requested" &&
                SetsExactly(w, {{"status", Text("canceled_by_patient")},
                                {"delivery_cancellation_confirmed_at", AnyText(64)},
                                {"pharmacist_archive_note", Text(kNoteCanceled)}});
       }},
      {"pharmacy_order_events/{id}", "mark its own order event read (device time or server time)",
       [](Caller& c, const Ids&, const fsv1::Document& event, const Change& w) {
         if (!c.Active() || !StrIs(Field(&event, "pharmacy_id"), c.uid)) return false;
         auto read = w.set.find("read");
         if (read == w.set.end() || !BoolIs(read->second, true)) return false;
         const bool time_as_text = w.set.count("read_at") && AnyText(64)(w.set.at("read_at"));
         const bool time_by_server =
             w.transforms.count("read_at") && w.transforms.at("read_at")->set_to_server_value() ==
                                                  fsv1::DocumentTransform::FieldTransform::REQUEST_TIME;
         return w.set.size() + w.transforms.size() == 2 && (time_as_text || time_by_server);
       }},
  };
  return rules;
}

// ---- request handling ----

Status Denied() { return Status(StatusCode::PERMISSION_DENIED, "Missing or insufficient permissions."); }

// A simple top-level field path; backtick-quoted names are unquoted. Nested paths ("a.b")
// give the empty text: no rule allows them.
std::string TopLevelField(const std::string& path) {
  if (path.size() >= 2 && path.front() == '`' && path.back() == '`') {
    std::string out;
    for (size_t i = 1; i + 1 < path.size(); ++i) {
      if (path[i] == '\\' && i + 2 < path.size())
        ++i;
      else if (path[i] == '`')
        return {};
      out += path[i];
    }
    return out;
  }
  return path.find_first_of(".`") == std::string::npos ? path : std::string();
}

class Evaluator {
 public:
  Evaluator(Caller caller, const std::string& project) : c_(std::move(caller)), project_(project) {}

  // A full resource name -> path relative to the documents root, if it is ours.
  std::optional<std::string> Relative(const std::string& name) const {
    const std::string root = "projects/" + project_ + "/databases/(default)/documents";
    if (name == root) return std::string();
    if (name.size() > root.size() + 1 && name.compare(0, root.size(), root) == 0 && name[root.size()] == '/')
      return name.substr(root.size() + 1);
    return std::nullopt;
  }

  bool CanRead(const std::string& name) {
    auto rel = Relative(name);
    if (!rel || rel->empty()) return false;
    Segments segs = Split(*rel);
    std::optional<fsv1::Document> doc;
    bool fetched = false;
    for (const auto& rule : ReadRules()) {
      Ids ids;
      if (!rule.doc || !Match(rule.pattern, segs, &ids)) continue;
      if (!fetched) {
        doc = c_.Get(*rel);
        fetched = true;
      }
      if (rule.needs_doc && !doc) continue;
      if (rule.doc(c_, ids, doc ? &*doc : nullptr)) return true;
    }
    return false;
  }

  bool CanQuery(const std::string& parent, const fsv1::StructuredQuery& q) {
    auto rel = Relative(parent);
    if (!rel || q.from_size() != 1 || q.from(0).all_descendants()) return false;
    const std::string& collection = q.from(0).collection_id();
    if (collection.empty() || collection.find('/') != std::string::npos) return false;
    Segments segs = Split(rel->empty() ? collection + "/_" : *rel + "/" + collection + "/_");
    Constraints cons;
    if (q.has_where()) cons.Collect(q.where());
    for (const auto& rule : ReadRules()) {
      Ids ids;
      if (!rule.query || !Match(rule.pattern, segs, &ids)) continue;
      if (rule.query(c_, ids, cons)) return true;
    }
    return false;
  }

  bool CanWrite(const fsv1::Write& w) {
    std::string name;
    Change change;
    if (w.has_update()) {
      // A full set (no mask) would replace fields the pharmacy does not own.
      if (!w.has_update_mask()) return false;
      name = w.update().name();
      std::set<std::string> masked;
      for (const auto& p : w.update_mask().field_paths()) {
        std::string f = TopLevelField(p);
        if (f.empty()) return false;
        masked.insert(f);
      }
      for (const auto& [k, v] : w.update().fields())
        if (!masked.count(k)) return false;
      for (const auto& f : masked) {
        auto it = w.update().fields().find(f);
        // A masked field without a value deletes that field: no rule allows it.
        if (it == w.update().fields().end()) return false;
        change.set[f] = &it->second;
      }
      for (const auto& t : w.update_transforms()) {
        std::string f = TopLevelField(t.field_path());
        if (f.empty() || change.set.count(f) || change.transforms.count(f)) return false;
        change.transforms[f] = &t;
      }
    } else if (w.has_transform()) {
      name = w.transform().document();
      for (const auto& t : w.transform().field_transforms()) {
        std::string f = TopLevelField(t.field_path());
        if (f.empty() || change.transforms.count(f)) return false;
        change.transforms[f] = &t;
      }
    } else {
      return false;  // deletes and verifies
    }
    if (change.set.empty() && change.transforms.empty()) return false;
    auto rel = Relative(name);
    if (!rel || rel->empty()) return false;
    if (!written_.insert(*rel).second) return false;  // one write per document per call
    Segments segs = Split(*rel);
    auto existing = c_.Get(*rel);
    if (!existing) return false;  // the program only updates documents that exist
    for (const auto& rule : WriteRules()) {
      Ids ids;
      if (!Match(rule.pattern, segs, &ids)) continue;
      if (rule.allow(c_, ids, *existing, change)) return true;
    }
    return false;
  }

 private:
  Caller c_;
  std::string project_;
  std::set<std::string> written_;
};

}  // namespace

// ---- the hook ----

namespace {
class ServerSource final : public DocumentSource {
 public:
  explicit ServerSource(Server* server) : server_(server) {}
  std::optional<fsv1::Document> Get(const std::string& full_name) override {
    fsv1::GetDocumentRequest req;
    req.set_name(full_name);
    fsv1::Document doc;
    if (!server_->GetDocument(req, &doc).ok()) return std::nullopt;
    return doc;
  }

 private:
  Server* server_;
};
}  // namespace

std::shared_ptr<DocumentSource> ServerDocuments(Server* server) {
  return std::make_shared<ServerSource>(server);
}

PharmacyAccessRules::PharmacyAccessRules(std::shared_ptr<auth::TokenService> tokens,
                                         std::shared_ptr<DocumentSource> documents, std::string project_id)
    : tokens_(std::move(tokens)), documents_(std::move(documents)), project_id_(std::move(project_id)) {}

std::optional<auth::IdToken> PharmacyAccessRules::Verify(const CallInfo& call) const {
  static constexpr std::string_view kBearer = "Bearer ";
  std::string_view header = call.authorization;
  if (header.size() <= kBearer.size() || header.substr(0, kBearer.size()) != kBearer) return std::nullopt;
  return tokens_->VerifyIdToken(header.substr(kBearer.size())).token;
}

std::string PharmacyAccessRules::Principal(const CallInfo& call) {
  const auto token = Verify(call);
  return token ? "uid:" + token->uid : std::string("anonymous");
}

std::optional<int64_t> PharmacyAccessRules::ValidUntil(const CallInfo& call) {
  const auto token = Verify(call);
  return token ? std::optional<int64_t>(token->expires_at) : std::nullopt;
}

Status PharmacyAccessRules::Check(const CallInfo& call) {
  auto verified = Verify(call);
  if (!verified) return Status(StatusCode::UNAUTHENTICATED, "Missing or invalid authentication.");
  const auth::IdToken& t = *verified;
  // Only pharmacies use the database directly; their identifier is their uid.
  if (t.role != "pharmacist" || t.profile_id != t.uid) return Denied();
  if (!call.request) return Status::OK;  // a stream opens; its messages are checked one by one

  Caller caller;
  caller.uid = t.uid;
  caller.root = "projects/" + project_id_ + "/databases/(default)/documents";
  caller.docs = call.documents ? call.documents : documents_.get();
  Evaluator ev(std::move(caller), project_id_);
  const std::string_view m = call.method;

  if (m == "GetDocument") {
    const auto* r = dynamic_cast<const fsv1::GetDocumentRequest*>(call.request);
    return r && ev.CanRead(r->name()) ? Status::OK : Denied();
  }
  if (m == "BatchGetDocuments") {
    const auto* r = dynamic_cast<const fsv1::BatchGetDocumentsRequest*>(call.request);
    if (!r || r->documents_size() == 0) return Denied();
    for (const auto& name : r->documents())
      if (!ev.CanRead(name)) return Denied();
    return Status::OK;
  }
  if (m == "RunQuery") {
    const auto* r = dynamic_cast<const fsv1::RunQueryRequest*>(call.request);
    return r && r->has_structured_query() && ev.CanQuery(r->parent(), r->structured_query()) ? Status::OK
                                                                                             : Denied();
  }
  if (m == "Listen") {
    const auto* r = dynamic_cast<const fsv1::ListenRequest*>(call.request);
    if (!r) return Denied();
    if (r->has_remove_target()) return Status::OK;
    if (!r->has_add_target()) return Denied();
    const auto& target = r->add_target();
    if (target.has_query()) {
      return target.query().has_structured_query() &&
                     ev.CanQuery(target.query().parent(), target.query().structured_query())
                 ? Status::OK
                 : Denied();
    }
    if (target.has_documents()) {
      if (target.documents().documents_size() == 0) return Denied();
      for (const auto& name : target.documents().documents())
        if (!ev.CanRead(name)) return Denied();
      return Status::OK;
    }
    return Denied();
  }
  if (m == "Commit" || m == "Write") {
    const google::protobuf::RepeatedPtrField<fsv1::Write>* writes = nullptr;
    if (const auto* c = dynamic_cast<const fsv1::CommitRequest*>(call.request)) writes = &c->writes();
    if (const auto* s = dynamic_cast<const fsv1::WriteRequest*>(call.request)) writes = &s->writes();
    if (!writes) return Denied();
    for (const auto& w : *writes)
      if (!ev.CanWrite(w)) return Denied();
    return Status::OK;
  }
  if (m == "BeginTransaction" || m == "Rollback") return Status::OK;
  return Denied();
}

}  // namespace vantor::cloud::rules

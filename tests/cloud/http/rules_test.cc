// The document database's access rules, through a real gRPC client against the local cloud:
// every rule is tried both ways, as one table per kind of access.
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <filesystem>
#include <functional>

#include "support.h"
#include "vantor/cloud/local_cloud.h"

namespace {

using namespace cloudtest;
using vantor::cloud::LocalCloud;
using vantor::cloud::LocalCloudOptions;

// The governorate names as the documents hold them. `kAll` is stored in the same field by orders
// that are meant for every governorate.
const std::string kWasit = "واسط";
const std::string kBaghdad = "بغداد";
const std::string kAll = "الكل";

constexpr Op kEq = fsv1::StructuredQuery::FieldFilter::EQUAL;
constexpr Op kIn = fsv1::StructuredQuery::FieldFilter::IN;

// The documents every case starts from.
std::vector<fsv1::Write> Seed() {
  // An order at a given stage. The delivery choice sits inside the `selected_pharmacy_data` map,
  // and an empty pharmacy leaves out both selection fields, as for an order that nobody was chosen
  // for.
  auto order = [](const std::string& status, const std::string& pharmacy, bool delivery) {
    Fields f = {{"status", Str(status)}, {"created_at", Time(1'700'000'000)}};
    if (!pharmacy.empty()) {
      f["selected_pharmacy_id"] = Str(pharmacy);
      f["selected_pharmacy_data"] = Map({{"delivery_selected", Bool(delivery)}, {"name", Str("P")}});
    }
    return f;
  };
  // A request as the feed shows it: pending, flagged with `opaque_order_id` and bound to a
  // governorate. The read rules and the feed query test these same three fields.
  auto feed = [](const std::string& gov) {
    return Fields{{"status", Str("pending")},
                  {"opaque_order_id", Bool(true)},
                  {"order_governorate", Str(gov)},
                  {"created_at", Time(1'700'000'000)}};
  };
  // The governorate of `ph1` has a space on either side while the orders hold the bare name, so
  // its feed cases pass only if outer spaces are ignored. `ph3` is in the same governorate but
  // suspended, so what it is refused comes from its account. `orders/hidden` is pending and in the
  // right place, with just the flag set to false.
  return {
      Set("pharmacists/ph1", {{"pharmacy_name", Str("One")},
                              {"pharmacy_governorate", Str(" " + kWasit + " ")},
                              {"is_active", Bool(true)},
                              {"account_status", Str("active")},
                              {"has_delivery", Bool(false)}}),
      Set("pharmacists/ph2", {{"pharmacy_governorate", Str(kBaghdad)}, {"is_active", Bool(true)}}),
      Set("pharmacists/ph3", {{"pharmacy_governorate", Str(kWasit)}, {"account_status", Str("suspended")}}),
      Set("accounts/ph1", {{"session_secret_hash", Str("x")}}),
      Set("orders/feed1", feed(kWasit)),
      Set("orders/feedAll", feed(kAll)),
      Set("orders/feedOther", feed(kBaghdad)),
      Set("orders/hidden",
          {{"status", Str("pending")}, {"opaque_order_id", Bool(false)}, {"order_governorate", Str(kWasit)}}),
      Set("orders/sel1", order("selected_by_patient", "ph1", false)),
      Set("orders/selDel", order("selected_by_patient", "ph1", true)),
      Set("orders/outDel", order("out_for_delivery", "ph1", true)),
      Set("orders/cancelReq", order("delivery_cancellation_requested", "ph1", true)),
      Set("orders/noShow", order("no_show", "ph1", false)),
      Set("orders/done1", order("dispensed", "ph1", false)),
      Set("orders/sel2", order("selected_by_patient", "ph2", false)),
      Set("orders/sel1/private/contact", {{"patient_phone", Str("07701234567")}}),
      Set("orders/sel2/private/contact", {{"patient_phone", Str("07707654321")}}),
      Set("orders/feed1/private/contact", {{"patient_phone", Str("07700000001")}}),
      Set("pharmacy_order_events/e1",
          {{"pharmacy_id", Str("ph1")}, {"type", Str("order_canceled")}, {"read", Bool(false)}}),
      Set("pharmacy_order_events/e2",
          {{"pharmacy_id", Str("ph2")}, {"type", Str("order_canceled")}, {"read", Bool(false)}}),
      Set("consultations/cPend",
          {{"status", Str("pending")}, {"patient_governorate", Str(kWasit)}, {"question", Str("?")}}),
      Set("consultations/cPendOther", {{"status", Str("pending")}, {"patient_governorate", Str(kBaghdad)}}),
      Set("consultations/cMine",
          {{"status", Str("accepted")}, {"pharmacy_id", Str("ph1")}, {"patient_governorate", Str(kWasit)}}),
      Set("consultations/cTheirs",
          {{"status", Str("accepted")}, {"pharmacy_id", Str("ph2")}, {"patient_governorate", Str(kWasit)}}),
      Set("consultations/cMine/messages/m1", {{"sender_role", Str("patient")}, {"text", Str("hi")}}),
      Set("consultations/cTheirs/messages/m1", {{"sender_role", Str("patient")}, {"text", Str("hi")}}),
      Set("app_stats/public", {{"active_patients_by_governorate", Map({{kWasit, Int(12)}})}}),
  };
}

// Runs a whole local cloud per test and reaches it in two ways. Calls through `stub_` carry a
// caller's token and are judged by the rules; calls on `cloud_->database()` carry none and stand
// for the patient, the functions or the seed. Tests change the data by the second way and look at
// what the first one then allows.
class RulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir("rules");
    LocalCloudOptions o;
    o.data_dir = dir_.string();
    cloud_ = LocalCloud::Start(o);
    stub_ = fsv1::Firestore::NewStub(grpc::CreateChannel("127.0.0.1:" + std::to_string(cloud_->grpc_port()),
                                                         grpc::InsecureChannelCredentials()));
    Reseed();
    // Each pharmacist's token is stored under its uid, the name by which the tables call it.
    for (const char* uid : {"ph1", "ph2", "ph3"}) tokens_[uid] = IdToken(uid, "pharmacist", uid);
    tokens_["patient"] = IdToken("pt1", "patient", "pt1");
    tokens_["mismatch"] = IdToken("ph9", "pharmacist", "ph1");  // profile_id not its own uid
  }
  void TearDown() override {
    // The client side goes first, then the server, and the folder last, since the running cloud
    // keeps its files there.
    stub_.reset();
    cloud_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Goes straight to the token service, minting a custom token and exchanging it at once. The role
  // and the profile can be set apart from the uid, which is how the `patient` and `mismatch`
  // callers come about.
  std::string IdToken(const std::string& uid, const std::string& role, const std::string& profile) {
    auto& t = cloud_->tokens();
    return t
        .SignInWithCustomToken(
            t.MintCustomToken(uid, {{"role", role}, {"profile_id", profile}, {"device_id", "d"}}))
        .id_token;
  }
  // Puts the seed back without restarting the cloud. The seed's writes replace whole documents, so
  // fields that an earlier case added, such as `ignored_by`, disappear as well.
  void Reseed() {
    fsv1::CommitRequest req;
    req.set_database(kDb);
    for (auto& w : Seed()) *req.add_writes() = std::move(w);
    fsv1::CommitResponse resp;
    ASSERT_TRUE(cloud_->database().Commit(req, &resp).ok());
    // Documents that earlier cases may have written beside the seed.
    for (const char* extra : {"orders/new1", "pharmacists/ph9"}) {
      // A delete without a precondition also succeeds when the document is not there, so this can
      // run before the first case. `pharmacists/ph9` has to be absent for the deleted-account
      // cases.
      fsv1::CommitRequest del;
      del.set_database(kDb);
      del.add_writes()->set_delete_(Name(extra));
      ASSERT_TRUE(cloud_->database().Commit(del, &resp).ok());
    }
  }
  // `who` is a name in `tokens_`, or else the complete authorization header; an empty string sends
  // no header. A misspelt name therefore goes out as a header of its own and comes back as
  // UNAUTHENTICATED, not as a rule's refusal. A ClientContext serves a single call, so each call
  // needs a new one.
  std::unique_ptr<grpc::ClientContext> Ctx(const std::string& who) {
    auto ctx = std::make_unique<grpc::ClientContext>();
    if (tokens_.count(who))
      ctx->AddMetadata("authorization", "Bearer " + tokens_[who]);
    else if (!who.empty())
      ctx->AddMetadata("authorization", who);
    // Turns a call that never returns into DEADLINE_EXCEEDED. It holds for streams too: a Listen
    // opened with this context ends after ten seconds.
    ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    return ctx;
  }
  grpc::Status GetDoc(const std::string& who, const std::string& path) {
    fsv1::GetDocumentRequest req;
    req.set_name(Name(path));
    fsv1::Document doc;
    // The temporary context lives until the end of this statement, which is long enough for a
    // blocking call.
    return stub_->GetDocument(Ctx(who).get(), req, &doc);
  }
  // Runs the query to its end and returns the final status. `count` is filled in on a refusal too,
  // so a caller can tell that no document came out before it.
  grpc::Status Query(const std::string& who, const fsv1::StructuredQuery& q,
                     const std::string& parent = kRoot, size_t* count = nullptr) {
    fsv1::RunQueryRequest req;
    req.set_parent(parent);
    *req.mutable_structured_query() = q;
    // Kept in a variable because the context must outlive the reader that works on it.
    auto ctx = Ctx(who);
    auto reader = stub_->RunQuery(ctx.get(), req);
    fsv1::RunQueryResponse resp;
    size_t n = 0;
    // A response can carry no document, for instance just a read time, so the responses themselves
    // are not the count. Reading until Read fails is also what makes Finish return the call's real
    // status.
    while (reader->Read(&resp))
      if (resp.has_document()) ++n;
    if (count) *count = n;
    return reader->Finish();
  }
  grpc::Status Commit(const std::string& who, std::vector<fsv1::Write> writes, const std::string& txn = "") {
    fsv1::CommitRequest req;
    req.set_database(kDb);
    // Left unset for a plain commit; an ID from BeginTransaction ties the writes to that
    // transaction's reads.
    if (!txn.empty()) req.set_transaction(txn);
    for (auto& w : writes) *req.add_writes() = std::move(w);
    fsv1::CommitResponse resp;
    return stub_->Commit(Ctx(who).get(), req, &resp);
  }
  // Reads past the rules, so a test sees what is stored even where its caller could not. The
  // status is dropped, so use it for documents that are known to exist.
  fsv1::Document Stored(const std::string& path) {
    fsv1::GetDocumentRequest req;
    req.set_name(Name(path));
    fsv1::Document doc;
    cloud_->database().GetDocument(req, &doc);
    return doc;
  }

  std::filesystem::path dir_;
  std::unique_ptr<LocalCloud> cloud_;
  std::unique_ptr<fsv1::Firestore::Stub> stub_;
  // Filled by SetUp; some tests add a caller of their own before their loop.
  std::map<std::string, std::string> tokens_;
};

// ---- writes in the forms the client library sends ----

// update(): the named fields, the document must exist.
fsv1::Write Upd(const std::string& path, const Fields& fields) { return Update(path, fields); }
// set(..., merge): the named fields, no precondition.
fsv1::Write Merge(const std::string& path, const Fields& fields) {
  fsv1::Write w = Set(path, fields);
  // Called for its effect: a mask that is present, even an empty one, limits the write to the
  // fields it names, while a write without a mask replaces the whole document.
  w.mutable_update_mask();
  for (const auto& [k, v] : fields) w.mutable_update_mask()->add_field_paths(k);
  return w;
}
// update({field: arrayUnion([value])}).
fsv1::Write Union(const std::string& path, const std::string& field, const std::string& value) {
  fsv1::Write w;
  w.mutable_update()->set_name(Name(path));
  // The empty mask says that no plain field is written. The union below is then the sole change,
  // and the rest of the document stays.
  w.mutable_update_mask();
  auto* t = w.add_update_transforms();
  t->set_field_path(field);
  *t->mutable_append_missing_elements()->add_values() = Str(value);
  // update() fails on a missing document instead of creating it, and this precondition gives the
  // write that meaning.
  w.mutable_current_document()->set_exists(true);
  return w;
}
// Adds the field as a transform, outside the mask. `Upd(path, {{"read", ...}})` with `read_at`
// thus names one field in its mask and sets the second from the server's clock.
fsv1::Write WithServerTime(fsv1::Write w, const std::string& field) {
  auto* t = w.add_update_transforms();
  t->set_field_path(field);
  t->set_set_to_server_value(fsv1::DocumentTransform::FieldTransform::REQUEST_TIME);
  return w;
}

// The changes below are the complete field sets the rules accept for each step of an order. The
// archive note belongs to the step: the Writes test swaps it for another text and expects a
// refusal.
const Fields kNoShow = {{"status", Str("no_show")},
                        {"no_show_at", Str("2026-12-14T18:35:07.123")},
                        {"pharmacist_archive_note", Str("لم يصرف")}};
const Fields kDispensed = {{"status", Str("dispensed")},
                           {"dispensed_at", Str("2026-12-14T18:35:07.123")},
                           {"pharmacist_archive_note", Str("تم صرف العلاج")}};
// Besides the status this carries the notice for the patient, which starts as created, not seen
// and not hidden. The message has to be this exact text, while the pharmacy's name is free text
// with a length limit.
const Fields kOutForDelivery = {
    {"status", Str("out_for_delivery")},
    {"out_for_delivery_at", Str("2026-12-14T18:35:07.123")},
    {"pharmacist_archive_note", Str("بانتظار تأكيد استلام المريض")},
    {"patient_delivery_update_created", Bool(true)},
    {"patient_delivery_update_seen", Bool(false)},
    {"patient_delivery_update_hidden", Bool(false)},
    {"patient_delivery_update_at", Str("2026-12-14T18:35:07.123")},
    {"patient_delivery_update_message", Str("تم تسليم طلبك إلى المندوب، يرجى انتظار اتصال المندوب للتوصيل.")},
    {"patient_delivery_update_pharmacy_name", Str("One")},
    {"patient_delivery_update_pharmacy_phone", Str("07700000000")}};
// Accepted only for an order whose patient has asked to cancel, such as `orders/cancelReq`.
const Fields kCanceled = {{"status", Str("canceled_by_patient")},
                          {"delivery_cancellation_confirmed_at", Str("2026-12-14T18:35:07.123")},
                          {"pharmacist_archive_note", Str("تم إلغاء الطلب من قبل المريض")}};

// Takes the set by value, so the shared constant stays as it is; an existing field is replaced and
// a new one added.
Fields With(Fields f, const std::string& k, Value v) {
  f[k] = std::move(v);
  return f;
}

TEST_F(RulesTest, AListenStreamStopsWhenItsTokenExpires) {
  // A token of the same server that lives two seconds.
  vantor::cloud::auth::TokenOptions brief{"vantor-local", 2, 3600, {}};
  // Loads the keys from the cloud's own folder, so the server accepts the signature. The issuer's
  // other state goes into a subfolder, apart from that of the running service.
  vantor::cloud::auth::TokenService issuer(vantor::cloud::auth::KeyStore::LoadOrCreate(dir_), dir_ / "brief",
                                           brief);
  const std::string token =
      issuer
          .SignInWithCustomToken(issuer.MintCustomToken(
              "ph1", {{"role", "pharmacist"}, {"profile_id", "ph1"}, {"device_id", "d"}}))
          .id_token;
  grpc::ClientContext ctx;
  ctx.AddMetadata("authorization", "Bearer " + token);
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));  // never hang
  auto stream = stub_->Listen(&ctx);
  fsv1::ListenRequest req;
  req.set_database(kDb);
  req.mutable_add_target()->set_target_id(1);
  // The second mutable_add_target() returns the same target as the first, so the ID and the
  // document end up in one request.
  req.mutable_add_target()->mutable_documents()->add_documents(Name("pharmacists/ph1"));
  ASSERT_TRUE(stream->Write(req));
  fsv1::ListenResponse resp;
  bool current = false;
  // CURRENT marks the end of the initial state. Reading up to it first means that a document
  // change seen later can only come from the commit below. If the stream ends early, `current`
  // stays false and the assertion stops the test.
  while (!current && stream->Read(&resp)) {
    current =
        resp.has_target_change() && resp.target_change().target_change_type() == fsv1::TargetChange::CURRENT;
  }
  ASSERT_TRUE(current);

  // Half a second more than the token's two seconds, so the commit falls after its expiry.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  fsv1::CommitResponse done;
  ASSERT_TRUE(cloud_->database()
                  .Commit(
                      [] {
                        fsv1::CommitRequest c;
                        c.set_database(kDb);
                        *c.add_writes() = Merge("pharmacists/ph1", {{"has_delivery", Bool(true)}});
                        return c;
                      }(),
                      &done)
                  .ok());
  // The change is not delivered; the stream ends asking for a new token.
  bool changed = false;
  while (stream->Read(&resp)) changed |= resp.has_document_change();
  EXPECT_FALSE(changed);
  // A stream that the server had left open would end with DEADLINE_EXCEEDED instead.
  EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::UNAUTHENTICATED);
}

// Keeps two refusals apart. A missing or unusable token answers UNAUTHENTICATED, which asks for a
// new sign-in, while a valid token of the wrong kind of caller answers PERMISSION_DENIED.
TEST_F(RulesTest, EveryCallNeedsAValidToken) {
  const std::string expired = [&] {
    // The clock stands still at 1'000'000'000, so the token expired at 1'000'003'600, long ago by
    // the server's clock. Minting and signing in both use the frozen clock and so still succeed,
    // and the key is the server's own, which leaves the expiry as the fault.
    vantor::cloud::auth::TokenOptions old{"vantor-local", 3600, 3600, [] { return int64_t{1'000'000'000}; }};
    vantor::cloud::auth::TokenService past(vantor::cloud::auth::KeyStore::LoadOrCreate(dir_), dir_ / "past",
                                           old);
    return "Bearer " + past.SignInWithCustomToken(
                               past.MintCustomToken("ph1", {{"role", "pharmacist"}, {"profile_id", "ph1"}}))
                           .id_token;
  }();
  const std::string other_server = [&] {
    auto other_dir = dir_ / "other";
    // A fresh folder gets a fresh key; the rest of the token follows the normal options, so only
    // the signature can give it away.
    vantor::cloud::auth::TokenService other(vantor::cloud::auth::KeyStore::LoadOrCreate(other_dir),
                                            other_dir);
    return "Bearer " + other
                           .SignInWithCustomToken(
                               other.MintCustomToken("ph1", {{"role", "pharmacist"}, {"profile_id", "ph1"}}))
                           .id_token;
  }();
  struct Case {
    const char* name;
    std::string auth;
    grpc::StatusCode code;
  };
  // The `auth` column holds either a whole header or the name of a caller, both of which Ctx
  // takes.
  for (const auto& c : std::vector<Case>{
           {"no token", "", grpc::StatusCode::UNAUTHENTICATED},
           {"not a bearer", "Basic abc", grpc::StatusCode::UNAUTHENTICATED},
           {"forged", "Bearer eyJhbGciOiJub25lIn0.eyJzdWIiOiJwaDEifQ.", grpc::StatusCode::UNAUTHENTICATED},
           {"expired", expired, grpc::StatusCode::UNAUTHENTICATED},
           {"another server's key", other_server, grpc::StatusCode::UNAUTHENTICATED},
           {"a patient", "patient", grpc::StatusCode::PERMISSION_DENIED},
           {"profile not its own", "mismatch", grpc::StatusCode::PERMISSION_DENIED},
           {"valid", "ph1", grpc::StatusCode::OK},
       }) {
    EXPECT_EQ(GetDoc(c.auth, "pharmacists/ph1").error_code(), c.code) << c.name;
    // The same callers are tried on a write, since reads and writes could be checked in different
    // places.
    EXPECT_EQ(Commit(c.auth, {Merge("pharmacists/ph1", {{"has_delivery", Bool(true)}})}).error_code(), c.code)
        << c.name;
  }
  // Revoked at logout: the same token stops working at once.
  cloud_->tokens().RevokeUser("ph1");
  // This comes last because `ph1` has no working token in this test from here on.
  EXPECT_EQ(GetDoc("ph1", "pharmacists/ph1").error_code(), grpc::StatusCode::UNAUTHENTICATED);
}

TEST_F(RulesTest, DocumentReads) {
  struct Case {
    const char* who;
    const char* path;
    bool allowed;
  };
  // `orders/missing` answers PERMISSION_DENIED just like another pharmacy's order, so the answer
  // does not tell whether an order exists. `ph1` is also refused its own `accounts` document,
  // which holds the hash of a session secret.
  const std::vector<Case> cases = {
      // its own profile, also once it is gone; nobody else's
      {"ph1", "pharmacists/ph1", true},
      {"ph1", "pharmacists/ph2", false},
      {"ph9x", "pharmacists/ph1", false},
      {"ph1", "accounts/ph1", false},
      // the feed: pending requests of its governorate or of all
      {"ph1", "orders/feed1", true},
      {"ph1", "orders/feedAll", true},
      {"ph1", "orders/feedOther", false},
      {"ph2", "orders/feedOther", true},
      {"ph1", "orders/hidden", false},
      // orders its patients selected it for
      {"ph1", "orders/sel1", true},
      {"ph1", "orders/done1", true},
      {"ph1", "orders/sel2", false},
      {"ph2", "orders/sel1", false},
      {"ph1", "orders/missing", false},
      // the patient's contact: only the selected pharmacy
      {"ph1", "orders/sel1/private/contact", true},
      {"ph2", "orders/sel1/private/contact", false},
      {"ph1", "orders/sel2/private/contact", false},
      {"ph1", "orders/feed1/private/contact", false},
      // its own events
      {"ph1", "pharmacy_order_events/e1", true},
      {"ph1", "pharmacy_order_events/e2", false},
      // consultations: pending ones of its governorate, and its own
      {"ph1", "consultations/cPend", true},
      {"ph1", "consultations/cPendOther", false},
      {"ph1", "consultations/cMine", true},
      {"ph1", "consultations/cTheirs", false},
      {"ph1", "consultations/cMine/messages/m1", true},
      {"ph1", "consultations/cTheirs/messages/m1", false},
      {"ph2", "consultations/cTheirs/messages/m1", true},
      // public statistics
      {"ph1", "app_stats/public", true},
      {"ph1", "app_stats/private", false},
      // a suspended pharmacy sees its own profile (to learn of the suspension) and nothing else
      {"ph3", "pharmacists/ph3", true},
      {"ph3", "orders/feed1", false},
      {"ph3", "app_stats/public", false},
  };
  // A pharmacist with a valid token and no profile: Reseed deletes `pharmacists/ph9`, the state
  // that a deleted account leaves.
  tokens_["ph9x"] = IdToken("ph9", "pharmacist", "ph9");
  for (const auto& c : cases) {
    auto s = GetDoc(c.who, c.path);
    if (c.allowed) {
      EXPECT_TRUE(s.ok()) << c.who << " reads " << c.path << ": " << s.error_message();
    } else {
      // Compares the exact code, because a bad token, a deadline or a missing document would fail
      // as well, but for another reason.
      EXPECT_EQ(s.error_code(), grpc::StatusCode::PERMISSION_DENIED) << c.who << " reads " << c.path;
    }
  }
  // The document of a deleted account reads as missing, not as denied.
  EXPECT_EQ(GetDoc("ph9x", "pharmacists/ph9").error_code(), grpc::StatusCode::NOT_FOUND);
}

// `orders/sel1` is readable and `orders/sel2` is not, so the mixed batch shows that one refusal
// fails the call instead of leaving a gap in the answer.
TEST_F(RulesTest, BatchGetIsAllowedOnlyWhenEveryDocumentIs) {
  auto batch = [&](std::vector<std::string> paths) {
    fsv1::BatchGetDocumentsRequest req;
    req.set_database(kDb);
    for (const auto& p : paths) req.add_documents(Name(p));
    auto ctx = Ctx("ph1");
    auto reader = stub_->BatchGetDocuments(ctx.get(), req);
    fsv1::BatchGetDocumentsResponse resp;
    // The content does not matter here, but the stream has to be read out before Finish gives its
    // status.
    while (reader->Read(&resp)) {
    }
    return reader->Finish();
  };
  EXPECT_TRUE(batch({"orders/sel1", "pharmacists/ph1"}).ok());
  EXPECT_EQ(batch({"orders/sel1", "orders/sel2"}).error_code(), grpc::StatusCode::PERMISSION_DENIED);
}

// A query is judged by its filters, not by the documents it happens to find. It passes only if no
// document that could ever match is closed to the caller, so one that is merely too wide is
// refused even when the present data would do no harm.
TEST_F(RulesTest, QueriesMustConfineThemselvesToWhatIsReadable) {
  // The two values an order may hold to be in the feed of `ph1`; a query may ask for both or for
  // fewer.
  const std::vector<Value> own_feed = {Str(kWasit), Str(kAll)};
  const std::vector<Value> open = {Str("selected_by_patient"), Str("out_for_delivery"),
                                   Str("delivery_cancellation_requested")};
  struct Case {
    const char* name;
    const char* who;
    fsv1::StructuredQuery query;
    bool allowed;
    // Cases on a sub-collection name its parent document here, and the rule has to look at that
    // document: messages carry no pharmacy of their own.
    std::string parent = kRoot;
  };
  // Backquotes around a field name do not change the field, so the quoted filter is tried once
  // with `ph1` and once with `ph2` and has to come out like the plain one. The nested
  // `selected_pharmacy_data.name` holds a matching value, yet it is another field and confines
  // nothing.
  const std::vector<Case> cases = {
      {"the feed", "ph1",
       MakeQuery("orders",
                 {{"status", kEq, Str("pending")},
                  {"opaque_order_id", kEq, Bool(true)},
                  {"order_governorate", kIn, Arr(own_feed)}},
                 {{"created_at", true}}),
       true},
      {"the feed of a pharmacy without governorate: all only", "ph1",
       MakeQuery("orders", {{"status", kEq, Str("pending")},
                            {"opaque_order_id", kEq, Bool(true)},
                            {"order_governorate", kIn, Arr({Str(kAll)})}}),
       true},
      {"the feed with another governorate", "ph1",
       MakeQuery("orders", {{"status", kEq, Str("pending")},
                            {"opaque_order_id", kEq, Bool(true)},
                            {"order_governorate", kIn, Arr({Str(kWasit), Str(kBaghdad)})}}),
       false},
      {"the feed without the opaque flag", "ph1",
       MakeQuery("orders", {{"status", kEq, Str("pending")}, {"order_governorate", kIn, Arr(own_feed)}}),
       false},
      {"the feed without status", "ph1",
       MakeQuery("orders", {{"opaque_order_id", kEq, Bool(true)}, {"order_governorate", kEq, Str(kWasit)}}),
       false},
      {"its selected orders", "ph1",
       MakeQuery("orders", {{"selected_pharmacy_id", kEq, Str("ph1")}}, {{"created_at", true}}), true},
      {"its open orders", "ph1",
       MakeQuery("orders", {{"selected_pharmacy_id", kEq, Str("ph1")}, {"status", kIn, Arr(open)}}), true},
      {"its selected orders, field name quoted", "ph1",
       MakeQuery("orders", {{"`selected_pharmacy_id`", kEq, Str("ph1")}}), true},
      {"another pharmacy's orders", "ph1", MakeQuery("orders", {{"selected_pharmacy_id", kEq, Str("ph2")}}),
       false},
      {"another pharmacy's orders, field name quoted", "ph1",
       MakeQuery("orders", {{"`selected_pharmacy_id`", kEq, Str("ph2")}}), false},
      {"orders filtered on a nested field", "ph1",
       MakeQuery("orders", {{"selected_pharmacy_data.name", kEq, Str("ph1")}}), false},
      {"every order", "ph1", MakeQuery("orders", {}), false},
      {"orders by status only", "ph1", MakeQuery("orders", {{"status", kIn, Arr(open)}}), false},
      {"its unread events", "ph1",
       MakeQuery("pharmacy_order_events", {{"pharmacy_id", kEq, Str("ph1")}, {"read", kEq, Bool(false)}}),
       true},
      {"another pharmacy's events", "ph1",
       MakeQuery("pharmacy_order_events", {{"pharmacy_id", kEq, Str("ph2")}}), false},
      {"pending consultations of its governorate", "ph1",
       MakeQuery("consultations",
                 {{"status", kEq, Str("pending")}, {"patient_governorate", kEq, Str(kWasit)}},
                 {{"created_at", true}}),
       true},
      {"pending consultations elsewhere", "ph1",
       MakeQuery("consultations",
                 {{"status", kEq, Str("pending")}, {"patient_governorate", kEq, Str(kBaghdad)}}),
       false},
      {"consultations of its governorate in any status", "ph1",
       MakeQuery("consultations", {{"patient_governorate", kEq, Str(kWasit)}}), false},
      {"its own consultations", "ph1",
       MakeQuery("consultations", {{"pharmacy_id", kEq, Str("ph1")}}, {{"updated_at", true}}), true},
      {"another's consultations", "ph1", MakeQuery("consultations", {{"pharmacy_id", kEq, Str("ph2")}}),
       false},
      {"the chat of its consultation", "ph1", MakeQuery("messages", {}, {{"created_at", false}}), true,
       Name("consultations/cMine")},
      {"the chat of another's consultation", "ph1", MakeQuery("messages", {}), false,
       Name("consultations/cTheirs")},
      {"every pharmacist", "ph1", MakeQuery("pharmacists", {}), false},
      {"private contacts", "ph1", MakeQuery("private", {}), false, Name("orders/sel1")},
      {"a suspended pharmacy's selected orders", "ph3",
       MakeQuery("orders", {{"selected_pharmacy_id", kEq, Str("ph3")}}), false},
  };
  for (const auto& c : cases) {
    size_t n = 0;
    auto s = Query(c.who, c.query, c.parent, &n);
    if (c.allowed) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error_message();
    } else {
      EXPECT_EQ(s.error_code(), grpc::StatusCode::PERMISSION_DENIED) << c.name;
      // The refusal has to come before the first document, not after a part of the results.
      EXPECT_EQ(n, 0u) << c.name;
    }
  }
  // A collection-group query reaches everyone's sub-collections.
  auto group = MakeQuery("messages", {});
  // With this flag the selector matches `messages` under any document, so the parent no longer
  // says whose chat is read.
  group.mutable_from(0)->set_all_descendants(true);
  EXPECT_EQ(Query("ph1", group).error_code(), grpc::StatusCode::PERMISSION_DENIED);
  // An OR does not confine.
  fsv1::StructuredQuery either = MakeQuery("orders", {});
  // One branch asks for the orders of `ph1`, which would be allowed alone. The other lets in those
  // of `ph2`, and a check that stopped at the first matching filter would miss it.
  auto* cf = either.mutable_where()->mutable_composite_filter();
  cf->set_op(fsv1::StructuredQuery::CompositeFilter::OR);
  for (const char* who : {"ph1", "ph2"}) {
    auto* f = cf->add_filters()->mutable_field_filter();
    f->mutable_field()->set_field_path("selected_pharmacy_id");
    f->set_op(kEq);
    *f->mutable_value() = Str(who);
  }
  EXPECT_EQ(Query("ph1", either).error_code(), grpc::StatusCode::PERMISSION_DENIED);
}

// Runs each write alone against a fresh seed. Refused cases expect PERMISSION_DENIED; allowed ones
// must also show in the stored document, so an OK that changed nothing does not pass.
TEST_F(RulesTest, Writes) {
  struct Case {
    const char* name;
    const char* who;
    // A function rather than a list, so that each case builds its writes when it runs.
    std::function<std::vector<fsv1::Write>()> writes;
    bool allowed;
    // For allowed cases: a field the write must have changed.
    const char* path = nullptr;
    // Stays null where there is nothing to look at, as for the empty batch, which is allowed and
    // writes nothing.
    const char* field = nullptr;
  };
  // Several refused cases write a value that the document already holds, such as `is_active` true
  // for `ph1` or `selected_pharmacy_id` "ph1" on its own order. Naming the field is enough for a
  // refusal, whether or not its value would change.
  const std::vector<Case> cases = {
      // its profile: delivery offer and image fields, nothing else
      {"delivery offer", "ph1",
       [] {
         return std::vector{
             Merge("pharmacists/ph1",
                   {{"has_delivery", Bool(true)}, {"delivery_updated_at", Str("2026-12-14T18:35:07.123")}})};
       },
       true, "pharmacists/ph1", "delivery_updated_at"},
      {"delivery offer as text", "ph1",
       [] {
         return std::vector{Merge("pharmacists/ph1", {{"has_delivery", Str("yes")}})};
       },
       false},
      {"another pharmacy's delivery offer", "ph1",
       [] {
         return std::vector{Merge("pharmacists/ph2", {{"has_delivery", Bool(true)}})};
       },
       false},
      {"image fields", "ph1",
       [] {
         // The path has to lie under `pharmacies/ph1/`, the caller's own folder; a case below
         // tries the folder of `ph2`.
         return std::vector{Upd("pharmacists/ph1", {{"pharmacy_image_url", Str("http://127.0.0.1/x")},
                                                    {"pharmacy_image_path", Str("pharmacies/ph1/a.jpg")}})};
       },
       true, "pharmacists/ph1", "pharmacy_image_path"},
      {"image removed", "ph1",
       [] {
         // Empty strings mean that there is no image, so the folder rule must let an empty path
         // through.
         return std::vector{
             Upd("pharmacists/ph1", {{"pharmacy_image_url", Str("")}, {"pharmacy_image_path", Str("")}})};
       },
       true, "pharmacists/ph1", "pharmacy_image_url"},
      {"image path in another pharmacy's folder", "ph1",
       [] {
         return std::vector{Upd("pharmacists/ph1", {{"pharmacy_image_path", Str("pharmacies/ph2/a.jpg")}})};
       },
       false},
      {"its own is_active", "ph1",
       [] {
         return std::vector{Upd("pharmacists/ph1", {{"is_active", Bool(true)}})};
       },
       false},
      {"its own account_status", "ph3",
       [] {
         return std::vector{Merge("pharmacists/ph3", {{"account_status", Str("active")}})};
       },
       false},
      {"delivery offer with is_active smuggled in", "ph1",
       [] {
         // `has_delivery` would pass by itself; one field outside the allowed ones refuses the
         // whole write.
         return std::vector{
             Merge("pharmacists/ph1", {{"has_delivery", Bool(true)}, {"is_active", Bool(true)}})};
       },
       false},
      {"its governorate", "ph1",
       [] {
         return std::vector{Upd("pharmacists/ph1", {{"pharmacy_governorate", Str("بغداد")}})};
       },
       false},
      {"a whole profile (set without merge)", "ph1",
       [] {
         // Without a mask this would drop the rest of the profile, `is_active` and the governorate
         // included, although the one field it names may be written.
         return std::vector{Set("pharmacists/ph1", {{"has_delivery", Bool(true)}})};
       },
       false},
      {"a suspended pharmacy's delivery offer", "ph3",
       [] {
         return std::vector{Merge("pharmacists/ph3", {{"has_delivery", Bool(true)}})};
       },
       false},
      {"a profile for a deleted account", "ph9x",
       [] {
         // Merge has no precondition, so a write let through here would bring the deleted profile
         // back.
         return std::vector{Merge("pharmacists/ph9", {{"has_delivery", Bool(true)}})};
       },
       false},
      {"a profile deleted", "ph1", [] { return std::vector{Delete("pharmacists/ph1")}; }, false},
      // hiding a request of its feed
      {"hide a feed request", "ph1", [] { return std::vector{Union("orders/feed1", "ignored_by", "ph1")}; },
       true, "orders/feed1", "ignored_by"},
      {"hide an all-governorates request", "ph1",
       [] { return std::vector{Union("orders/feedAll", "ignored_by", "ph1")}; }, true, "orders/feedAll",
       "ignored_by"},
      {"hide a request for another pharmacy", "ph1",
       [] { return std::vector{Union("orders/feed1", "ignored_by", "ph2")}; }, false},
      {"hide a request of another governorate", "ph1",
       [] { return std::vector{Union("orders/feedOther", "ignored_by", "ph1")}; }, false},
      {"overwrite ignored_by", "ph1",
       [] {
         // The list would end up the same as with the union above, but a plain write replaces the
         // entries of other pharmacies. Only the union form is accepted.
         return std::vector{Upd("orders/feed1", {{"ignored_by", Arr({Str("ph1")})}})};
       },
       false},
      {"reply on its own (responded_pharmacy_ids)", "ph1",
       [] { return std::vector{Union("orders/feed1", "responded_pharmacy_ids", "ph1")}; }, false},
      {"claim a feed request", "ph1",
       [] {
         return std::vector{Upd("orders/feed1", {{"selected_pharmacy_id", Str("ph1")}})};
       },
       false},
      {"create an order", "ph1",
       [] {
         return std::vector{Set("orders/new1", {{"status", Str("pending")}})};
       },
       false},
      // its selected orders' progress
      {"not collected", "ph1", [] { return std::vector{Upd("orders/sel1", kNoShow)}; }, true, "orders/sel1",
       "no_show_at"},
      {"not collected, another pharmacy's order", "ph1",
       [] { return std::vector{Upd("orders/sel2", kNoShow)}; }, false},
      {"not collected with another note", "ph1",
       [] { return std::vector{Upd("orders/sel1", With(kNoShow, "pharmacist_archive_note", Str("x")))}; },
       false},
      {"not collected with the patient's contact changed too", "ph1",
       [] { return std::vector{Upd("orders/sel1", With(kNoShow, "selected_pharmacy_id", Str("ph1")))}; },
       false},
      {"dispensed at the counter", "ph1", [] { return std::vector{Upd("orders/sel1", kDispensed)}; }, true,
       "orders/sel1", "dispensed_at"},
      {"dispensed after not collected", "ph1", [] { return std::vector{Upd("orders/noShow", kDispensed)}; },
       true, "orders/noShow", "dispensed_at"},
      {"dispensed at the counter in delivery mode", "ph1",
       [] { return std::vector{Upd("orders/selDel", kDispensed)}; }, false},
      {"dispensed, another pharmacy's order", "ph1",
       [] { return std::vector{Upd("orders/sel2", kDispensed)}; }, false},
      {"out for delivery", "ph1", [] { return std::vector{Upd("orders/selDel", kOutForDelivery)}; }, true,
       "orders/selDel", "patient_delivery_update_message"},
      {"out for delivery without delivery mode", "ph1",
       [] { return std::vector{Upd("orders/sel1", kOutForDelivery)}; }, false},
      {"out for delivery with another notice", "ph1",
       [] {
         // The pharmacy cannot put words of its own into the notice that the patient reads.
         return std::vector{
             Upd("orders/selDel", With(kOutForDelivery, "patient_delivery_update_message", Str("call me")))};
       },
       false},
      {"delivered (the patient's to say)", "ph1",
       [] { return std::vector{Upd("orders/outDel", With(kDispensed, "status", Str("delivered")))}; }, false},
      {"not collected while out with the courier", "ph1",
       [] { return std::vector{Upd("orders/outDel", kNoShow)}; }, false},
      {"cancellation confirmed", "ph1", [] { return std::vector{Upd("orders/cancelReq", kCanceled)}; }, true,
       "orders/cancelReq", "delivery_cancellation_confirmed_at"},
      {"cancellation confirmed before the patient asked", "ph1",
       [] { return std::vector{Upd("orders/sel1", kCanceled)}; }, false},
      {"a finished order reopened", "ph1",
       [] {
         // `orders/done1` is dispensed, which is final: no write of the pharmacy takes it back to
         // an open status.
         return std::vector{Upd("orders/done1", {{"status", Str("selected_by_patient")}})};
       },
       false},
      // the archive
      {"clear the archive", "ph1",
       [] {
         // Clearing the archive is one batch over several finished orders, and both finished
         // states count. The result is checked on the first of them.
         return std::vector{Union("orders/done1", "hidden_completed_for", "ph1"),
                            Union("orders/noShow", "hidden_completed_for", "ph1")};
       },
       true, "orders/done1", "hidden_completed_for"},
      {"clear an open order from the archive", "ph1",
       [] { return std::vector{Union("orders/sel1", "hidden_completed_for", "ph1")}; }, false},
      {"clear another pharmacy's archive", "ph1",
       [] { return std::vector{Union("orders/done1", "hidden_completed_for", "ph2")}; }, false},
      {"an empty batch", "ph1", [] { return std::vector<fsv1::Write>{}; }, true},
      {"a batch with one bad write", "ph1",
       [] {
         // The first write is fine alone; the second touches an order of `ph2` and takes the whole
         // batch down with it.
         return std::vector{Union("orders/done1", "hidden_completed_for", "ph1"),
                            Upd("orders/sel2", kDispensed)};
       },
       false},
      {"two writes to one order in a batch", "ph1",
       [] {
         // From the seeded state either write would be allowed by itself. A document may appear
         // only once in a batch, so the second is not judged on a state that the first has already
         // changed.
         return std::vector{Upd("orders/sel1", kNoShow), Upd("orders/sel1", kDispensed)};
       },
       false},
      // order events
      {"event read, device time", "ph1",
       [] {
         return std::vector{Upd("pharmacy_order_events/e1",
                                {{"read", Bool(true)}, {"read_at", Str("2026-12-14T18:35:07.123")}})};
       },
       true, "pharmacy_order_events/e1", "read_at"},
      {"event read, server time", "ph1",
       [] {
         // `read_at` arrives as a transform here, not among the written fields, and the rule has
         // to accept that as well as the device's text.
         return std::vector{
             WithServerTime(Upd("pharmacy_order_events/e1", {{"read", Bool(true)}}), "read_at")};
       },
       true, "pharmacy_order_events/e1", "read_at"},
      {"another pharmacy's event read", "ph1",
       [] {
         return std::vector{Upd("pharmacy_order_events/e2", {{"read", Bool(true)}, {"read_at", Str("t")}})};
       },
       false},
      {"event marked unread", "ph1",
       [] {
         // Reading is one way: the flag may be set to true but not back to false.
         return std::vector{Upd("pharmacy_order_events/e1", {{"read", Bool(false)}, {"read_at", Str("t")}})};
       },
       false},
      {"event moved to another pharmacy", "ph1",
       [] {
         return std::vector{Upd("pharmacy_order_events/e1",
                                {{"read", Bool(true)}, {"read_at", Str("t")}, {"pharmacy_id", Str("ph2")}})};
       },
       false},
      // what the program never writes
      {"a consultation", "ph1",
       [] {
         // `ph1` can read this consultation, as it is pending in its governorate; being readable
         // does not make it writable.
         return std::vector{Upd("consultations/cPend", {{"pharmacy_id", Str("ph1")}})};
       },
       false},
      {"a chat message", "ph1",
       [] {
         // Same split for the chat of its own consultation, which it may read but not add to.
         return std::vector{Set("consultations/cMine/messages/m2", {{"text", Str("hi")}})};
       },
       false},
      {"the statistics", "ph1",
       [] {
         return std::vector{Upd("app_stats/public", {{"active_patients_by_governorate", Map({})}})};
       },
       false},
      {"a patient's contact", "ph1",
       [] {
         return std::vector{Upd("orders/sel1/private/contact", {{"patient_phone", Str("0")}})};
       },
       false},
  };
  tokens_["ph9x"] = IdToken("ph9", "pharmacist", "ph9");
  for (const auto& c : cases) {
    // Each case begins at the seed. Otherwise "dispensed at the counter" would find `orders/sel1`
    // already marked as not collected by an earlier case.
    Reseed();
    // Taken after the reseed, which itself gives the document a new update time.
    auto before = c.path ? Stored(c.path) : fsv1::Document();
    auto s = Commit(c.who, c.writes());
    if (c.allowed) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error_message();
      if (c.path) {
        auto after = Stored(c.path);
        EXPECT_TRUE(after.fields().count(c.field)) << c.name;
        // The update time has to differ from the one before the commit, so the field being there
        // is this write's doing. Protobuf messages have no comparison operator, so their bytes are
        // compared.
        EXPECT_NE(after.update_time().SerializeAsString(), before.update_time().SerializeAsString())
            << c.name;
      }
    } else {
      EXPECT_EQ(s.error_code(), grpc::StatusCode::PERMISSION_DENIED) << c.name << ": " << s.error_message();
    }
  }
  // Nothing a denied write tried is in the data.
  Reseed();
  // Writes false over the seeded true, so a refused write that was stored all the same would show
  // in the next line.
  EXPECT_FALSE(Commit("ph1", {Upd("pharmacists/ph1", {{"is_active", Bool(false)}})}).ok());
  EXPECT_TRUE(Stored("pharmacists/ph1").fields().at("is_active").boolean_value());
}

TEST_F(RulesTest, CancellationConfirmedInATransaction) {
  // The steps of the client's transaction: begin, read the order inside it, then commit the change
  // with the same transaction ID. It returns the first status that is not OK, or else that of the
  // commit.
  auto confirm = [&](const std::string& who, const std::string& path) {
    fsv1::BeginTransactionRequest begin;
    begin.set_database(kDb);
    fsv1::BeginTransactionResponse txn;
    // A context covers one call, so each step gets a new one for the same caller.
    auto s = stub_->BeginTransaction(Ctx(who).get(), begin, &txn);
    if (!s.ok()) return s;
    fsv1::BatchGetDocumentsRequest get;
    get.set_database(kDb);
    get.add_documents(Name(path));
    get.set_transaction(txn.transaction());
    auto ctx = Ctx(who);
    auto reader = stub_->BatchGetDocuments(ctx.get(), get);
    fsv1::BatchGetDocumentsResponse resp;
    while (reader->Read(&resp)) {
    }
    s = reader->Finish();
    if (!s.ok()) {
      fsv1::RollbackRequest rb;
      rb.set_database(kDb);
      rb.set_transaction(txn.transaction());
      google::protobuf::Empty empty;
      // Gives up the open transaction and whatever it holds. The rollback's own status is ignored,
      // so that the caller gets the reason the read failed.
      stub_->Rollback(Ctx(who).get(), rb, &empty);
      return s;
    }
    return Commit(who, {Upd(path, kCanceled)}, txn.transaction());
  };
  EXPECT_EQ(confirm("ph2", "orders/cancelReq").error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_TRUE(confirm("ph1", "orders/cancelReq").ok());
  EXPECT_EQ(Stored("orders/cancelReq").fields().at("status").string_value(), "canceled_by_patient");
  // A second, late confirmation finds the order moved on.
  EXPECT_EQ(confirm("ph1", "orders/cancelReq").error_code(), grpc::StatusCode::PERMISSION_DENIED);
}

// The stream is open and has already accepted a write when the forbidden one arrives, so a check
// made just at its start would not be enough.
TEST_F(RulesTest, WriteStreamIsCheckedMessageByMessage) {
  auto ctx = Ctx("ph1");
  auto stream = stub_->Write(ctx.get());
  fsv1::WriteRequest hello;
  // The first message names the database and carries no writes. Its answer brings the stream token
  // that the next message has to send back.
  hello.set_database(kDb);
  ASSERT_TRUE(stream->Write(hello));
  fsv1::WriteResponse resp;
  ASSERT_TRUE(stream->Read(&resp));
  fsv1::WriteRequest ok;
  ok.set_stream_token(resp.stream_token());
  *ok.add_writes() = Merge("pharmacists/ph1", {{"has_delivery", Bool(true)}});
  ASSERT_TRUE(stream->Write(ok));
  ASSERT_TRUE(stream->Read(&resp));
  // Read before the next message, so the accepted write is known to be stored and not merely
  // acknowledged.
  EXPECT_TRUE(Stored("pharmacists/ph1").fields().at("has_delivery").boolean_value());
  fsv1::WriteRequest bad;
  bad.set_stream_token(resp.stream_token());
  *bad.add_writes() = Upd("pharmacists/ph1", {{"account_status", Str("active")}});
  // The result is not looked at, because the refusal is read from Finish once the stream has been
  // drained.
  stream->Write(bad);
  while (stream->Read(&resp)) {
  }
  EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(Stored("pharmacists/ph1").fields().at("account_status").string_value(), "active");
}

TEST_F(RulesTest, ListenChecksEachTargetItAdds) {
  // Adds the target as the first of a stream and answers the stream's first response about it.
  // A refused target is removed with its cause and the stream goes on: a readable target added
  // after it on the same stream is still served.
  auto listen = [&](const std::string& who, std::function<void(fsv1::Target*)> fill, bool* removed,
                    bool* stream_goes_on) {
    auto ctx = Ctx(who);
    auto stream = stub_->Listen(ctx.get());
    fsv1::ListenRequest req;
    req.set_database(kDb);
    auto* target = req.mutable_add_target();
    target->set_target_id(1);
    fill(target);
    stream->Write(req);
    fsv1::ListenResponse resp;
    grpc::Status cause;
    *removed = false;
    *stream_goes_on = false;
    // The first response decides: a refused target is answered with REMOVE, an accepted one with
    // another message. If nothing arrives, both flags stay false and the check on `goes_on` fails.
    if (stream->Read(&resp)) {
      // Refers into `resp`, which the next Read overwrites; the cause is therefore copied out
      // before the second target is added.
      const auto& change = resp.target_change();
      *removed = resp.has_target_change() && change.target_change_type() == fsv1::TargetChange::REMOVE;
      if (*removed)
        cause = grpc::Status(static_cast<grpc::StatusCode>(change.cause().code()), change.cause().message());
      fsv1::ListenRequest second;
      second.set_database(kDb);
      second.mutable_add_target()->set_target_id(2);
      // The caller's own profile is something it may read, so this target should be served
      // whatever became of the first. It needs `who` to be a plain uid.
      second.mutable_add_target()->mutable_documents()->add_documents(Name("pharmacists/" + who));
      stream->Write(second);
      // Skips what still arrives for target 1 until the server confirms target 2.
      while (stream->Read(&resp)) {
        if (resp.has_target_change() &&
            resp.target_change().target_change_type() == fsv1::TargetChange::ADD &&
            !resp.target_change().target_ids().empty() && resp.target_change().target_ids(0) == 2) {
          *stream_goes_on = true;
          break;
        }
      }
    }
    // A Listen stream has no end of its own, so it is cancelled, drained and finished; the
    // resulting status says nothing about the case.
    ctx->TryCancel();
    while (stream->Read(&resp)) {
    }
    stream->Finish();
    return cause;
  };
  auto query = [](fsv1::StructuredQuery q, std::string parent = kRoot) {
    // Copies are captured because the function is stored in the table and runs after these
    // arguments are gone.
    return [q, parent](fsv1::Target* t) {
      t->mutable_query()->set_parent(parent);
      *t->mutable_query()->mutable_structured_query() = q;
    };
  };
  auto docs = [](std::vector<std::string> paths) {
    return [paths](fsv1::Target* t) {
      for (const auto& p : paths) t->mutable_documents()->add_documents(Name(p));
    };
  };
  struct Case {
    const char* name;
    const char* who;
    std::function<void(fsv1::Target*)> fill;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"own profile", "ph1", docs({"pharmacists/ph1"}), true},
      {"another profile", "ph1", docs({"pharmacists/ph2"}), false},
      {"statistics", "ph1", docs({"app_stats/public"}), true},
      {"own consultation", "ph1", docs({"consultations/cMine"}), true},
      {"another's consultation", "ph1", docs({"consultations/cTheirs"}), false},
      {"unread events", "ph1",
       query(MakeQuery("pharmacy_order_events",
                       {{"pharmacy_id", kEq, Str("ph1")}, {"read", kEq, Bool(false)}})),
       true},
      {"another's events", "ph1", query(MakeQuery("pharmacy_order_events", {{"read", kEq, Bool(false)}})),
       false},
      {"the chat", "ph1", query(MakeQuery("messages", {}), Name("consultations/cMine")), true},
      {"another's chat", "ph1", query(MakeQuery("messages", {}), Name("consultations/cTheirs")), false},
  };
  for (const auto& c : cases) {
    bool removed = false;
    bool goes_on = false;
    const grpc::Status cause = listen(c.who, c.fill, &removed, &goes_on);
    EXPECT_EQ(removed, !c.allowed) << c.name << ": " << cause.error_message();
    if (!c.allowed) {
      EXPECT_EQ(cause.error_code(), grpc::StatusCode::PERMISSION_DENIED) << c.name;
    }
    // Also required of the refused cases: one bad target must not cost the caller its other ones.
    EXPECT_TRUE(goes_on) << c.name;
  }
}

}  // namespace

namespace {

// One Listen stream of a caller, read on a thread of its own so that a test can commit and
// then look at what arrived.
class Feed {
 public:
  // The thread starts in the constructor's body, when the stream is open and all members, the
  // mutex included, are initialised.
  Feed(fsv1::Firestore::Stub* stub, std::unique_ptr<grpc::ClientContext> ctx) : ctx_(std::move(ctx)) {
    stream_ = stub->Listen(ctx_.get());
    reader_ = std::thread([this] {
      fsv1::ListenResponse r;
      while (stream_->Read(&r)) {
        // The lock is taken only to store a response, not during Read, which can block for seconds
        // while the test wants to look at what has arrived.
        std::lock_guard lock(mu_);
        got_.push_back(r);
      }
      std::lock_guard lock(mu_);
      // Set whatever the cause: the server finished the stream, the context was cancelled or its
      // deadline passed.
      ended_ = true;
    });
  }
  ~Feed() {
    // Cancelling comes first because it wakes the blocked Read; without it the join could wait
    // until the deadline. Finish may be called only once per stream, hence the flag.
    ctx_->TryCancel();
    if (reader_.joinable()) reader_.join();
    if (!finished_) stream_->Finish();
  }
  // Called from the test's thread while the other one reads. gRPC allows one writer beside one
  // reader, so Add must not run on two threads at once.
  void Add(int32_t id, std::function<void(fsv1::Target*)> fill) {
    fsv1::ListenRequest req;
    req.set_database(kDb);
    req.mutable_add_target()->set_target_id(id);
    fill(req.mutable_add_target());
    stream_->Write(req);
  }
  // Waits until `pred` holds for what arrived (or 5 seconds pass).
  bool Wait(const std::function<bool(const std::vector<fsv1::ListenResponse>&, bool ended)>& pred) {
    for (int i = 0; i < 500; ++i) {
      std::vector<fsv1::ListenResponse> got;
      bool ended;
      {
        // Copies under the lock and calls `pred` without it. The mutex is not recursive, and the
        // tests' predicates call DocumentsFor and RemovedWith, which lock it themselves.
        std::lock_guard lock(mu_);
        got = got_;
        ended = ended_;
      }
      if (pred(got, ended)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits until the initial state of target `id` is complete. Responses of another kind read as an
  // empty target change and do not match, nor does a CURRENT that names no target.
  bool Current(int32_t id) {
    return Wait([id](const auto& got, bool) {
      for (const auto& r : got)
        if (r.target_change().target_change_type() == fsv1::TargetChange::CURRENT &&
            !r.target_change().target_ids().empty() && r.target_change().target_ids(0) == id)
          return true;
      return false;
    });
  }
  // The documents that reached target `id` after the `skip` first responses.
  std::vector<fsv1::Document> DocumentsFor(int32_t id, size_t skip = 0) {
    std::lock_guard lock(mu_);
    std::vector<fsv1::Document> out;
    // A Count() taken before a commit and passed as `skip` leaves out the initial state, so that
    // only what came afterwards is returned.
    for (size_t i = skip; i < got_.size(); ++i)
      for (int32_t t : got_[i].document_change().target_ids())
        if (t == id) out.push_back(got_[i].document_change().document());
    return out;
  }
  // The cause with which target `id` was removed; OK while it was not.
  grpc::StatusCode RemovedWith(int32_t id) {
    std::lock_guard lock(mu_);
    for (const auto& r : got_)
      if (r.target_change().target_change_type() == fsv1::TargetChange::REMOVE &&
          !r.target_change().target_ids().empty() && r.target_change().target_ids(0) == id)
        return static_cast<grpc::StatusCode>(r.target_change().cause().code());
    // OK doubles as "not removed", so a removal that came without a cause would look the same as
    // none.
    return grpc::StatusCode::OK;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }
  bool Ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  grpc::Status FinishAfterEnd() {
    // Waits for the reading thread, so call it once the stream is known to have ended; on a live
    // one it would block. After it the destructor neither joins nor finishes again.
    reader_.join();
    auto s = stream_->Finish();
    finished_ = true;
    return s;
  }

 private:
  // Declared before the stream so that it is destroyed after it: the stream uses the context for
  // as long as it lives.
  std::unique_ptr<grpc::ClientContext> ctx_;
  std::unique_ptr<grpc::ClientReaderWriter<fsv1::ListenRequest, fsv1::ListenResponse>> stream_;
  std::thread reader_;
  // Guards `got_` and `ended_`, which both threads touch; `finished_` belongs to the test's thread
  // alone.
  std::mutex mu_;
  std::vector<fsv1::ListenResponse> got_;
  bool ended_ = false;
  bool finished_ = false;
};

// The path is captured by value, so the function can be kept longer than the argument.
auto DocTarget(const std::string& path) {
  return [path](fsv1::Target* t) { t->mutable_documents()->add_documents(Name(path)); };
}
auto QueryTarget(fsv1::StructuredQuery q) {
  return [q](fsv1::Target* t) {
    t->mutable_query()->set_parent(kRoot);
    *t->mutable_query()->mutable_structured_query() = q;
  };
}

}  // namespace

// Permission is checked again while a target is live, not only when it is added. Each loss should
// cost the caller just the target concerned: the order first, then the feed, while the profile and
// the stream remain.
TEST_F(RulesTest, LiveTargetsLoseWhatTheCallerMayNoLongerRead) {
  auto feed_query = MakeQuery("orders", {{"status", kEq, Str("pending")},
                                         {"opaque_order_id", kEq, Bool(true)},
                                         {"order_governorate", kIn, Arr({Str(kWasit), Str(kAll)})}});
  Feed f(stub_.get(), Ctx("ph1"));
  f.Add(1, DocTarget("orders/feed1"));
  f.Add(3, QueryTarget(feed_query));
  f.Add(5, DocTarget("pharmacists/ph1"));
  // All three initial states have to be in before `before` is taken, or their documents would
  // count as later news.
  ASSERT_TRUE(f.Current(1) && f.Current(3) && f.Current(5));
  const size_t before = f.Count();

  // The patient selects another pharmacy for the order the pharmacy was watching: what the
  // order now holds (the other pharmacy's name and phone) does not reach it.
  fsv1::CommitResponse done;
  // Writes on the database directly, as the patient's side or an administrator would; the rules
  // would refuse `ph1` these changes.
  auto commit = [&](std::vector<fsv1::Write> writes) {
    fsv1::CommitRequest c;
    c.set_database(kDb);
    for (auto& w : writes) *c.add_writes() = std::move(w);
    ASSERT_TRUE(cloud_->database().Commit(c, &done).ok());
  };
  commit({Merge("orders/feed1",
                {{"status", Str("selected_by_patient")},
                 {"selected_pharmacy_id", Str("ph2")},
                 {"selected_pharmacy_data", Map({{"name", Str("Two")}, {"phone", Str("0770")}})}})});
  ASSERT_TRUE(f.Wait([&](const auto&, bool) { return f.RemovedWith(1) != grpc::StatusCode::OK; }));
  EXPECT_EQ(f.RemovedWith(1), grpc::StatusCode::PERMISSION_DENIED);
  // The removal has arrived by now, and the changed order did not come ahead of it.
  EXPECT_TRUE(f.DocumentsFor(1, before).empty());

  // The account is suspended: a request posted afterwards does not reach its feed, while its
  // own profile (which says it is suspended) still does.
  commit({Merge("pharmacists/ph1", {{"is_active", Bool(false)}, {"account_status", Str("suspended")}})});
  // Waiting for the profile shows that the suspension has reached the stream before the new
  // request is posted.
  ASSERT_TRUE(f.Wait([&](const auto&, bool) { return !f.DocumentsFor(5, before).empty(); }));
  EXPECT_EQ(f.DocumentsFor(5, before).back().fields().at("account_status").string_value(), "suspended");
  // Matches the feed query in all three filters, so the suspension is the one reason to hold it
  // back.
  commit({Set("orders/new1", {{"status", Str("pending")},
                              {"opaque_order_id", Bool(true)},
                              {"order_governorate", Str(kWasit)},
                              {"patient_display_name", Str("secret")}})});
  ASSERT_TRUE(f.Wait([&](const auto&, bool) { return f.RemovedWith(3) != grpc::StatusCode::OK; }));
  EXPECT_EQ(f.RemovedWith(3), grpc::StatusCode::PERMISSION_DENIED);
  // Other orders may still have reached the feed since the mark, so the check looks for this one
  // by name instead of asking for an empty list.
  for (const auto& d : f.DocumentsFor(3, before)) EXPECT_NE(d.name(), Name("orders/new1"));
  EXPECT_FALSE(f.Ended());
}

TEST_F(RulesTest, ALiveStreamEndsWhenTheCallersSessionsAreRevoked) {
  Feed f(stub_.get(), Ctx("ph1"));
  f.Add(1, DocTarget("pharmacists/ph1"));
  // The target is live before the logout, so the end of the stream cannot be a refusal at its
  // start.
  ASSERT_TRUE(f.Current(1));
  const size_t before = f.Count();
  cloud_->tokens().RevokeUser("ph1");  // a logout
  fsv1::CommitRequest c;
  c.set_database(kDb);
  *c.add_writes() = Merge("pharmacists/ph1", {{"has_delivery", Bool(true)}});
  fsv1::CommitResponse done;
  // A change to the watched document made after the logout: the stream has something to deliver
  // and must end instead.
  ASSERT_TRUE(cloud_->database().Commit(c, &done).ok());
  ASSERT_TRUE(f.Wait([](const auto&, bool ended) { return ended; }));
  EXPECT_TRUE(f.DocumentsFor(1, before).empty());
  // The wait above saw the stream end, which FinishAfterEnd needs.
  EXPECT_EQ(f.FinishAfterEnd().error_code(), grpc::StatusCode::UNAUTHENTICATED);
}

// For an active pharmacy a missing statistics document is an answer, NOT_FOUND, and can be watched
// until it appears; a missing order, in contrast, is refused. A suspended pharmacy is refused here
// too.
TEST_F(RulesTest, StatisticsAreReadableBeforeTheyExist) {
  fsv1::CommitRequest c;
  c.set_database(kDb);
  c.add_writes()->set_delete_(Name("app_stats/public"));
  fsv1::CommitResponse done;
  ASSERT_TRUE(cloud_->database().Commit(c, &done).ok());
  EXPECT_EQ(GetDoc("ph1", "app_stats/public").error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(GetDoc("ph3", "app_stats/public").error_code(),
            grpc::StatusCode::PERMISSION_DENIED);  // suspended

  Feed f(stub_.get(), Ctx("ph1"));
  f.Add(1, DocTarget("app_stats/public"));
  ASSERT_TRUE(f.Current(1));
  // The target reached its current state with no document and was kept, so the later creation has
  // a listener to reach.
  EXPECT_EQ(f.RemovedWith(1), grpc::StatusCode::OK);
  // Clear drops the delete along with the database name, so the name has to be set again.
  c.Clear();
  c.set_database(kDb);
  *c.add_writes() = Set("app_stats/public", {{"active_patients_by_governorate", Map({{kWasit, Int(3)}})}});
  ASSERT_TRUE(cloud_->database().Commit(c, &done).ok());
  // No `skip` is needed, since nothing existed to be sent in the initial state.
  ASSERT_TRUE(f.Wait([&](const auto&, bool) { return !f.DocumentsFor(1).empty(); }));
}

TEST_F(RulesTest, TextLimitsCountCharactersNotBytes) {
  // 120 letters of three bytes each, the longest name registration takes.
  std::string name;
  for (int i = 0; i < 120; ++i) name += "\xEF\xBA\x8D";  // U+FE8D, an Arabic presentation form
  // The name is 120 characters in 360 bytes, and the longer one below is 360 characters. Whatever
  // limit refuses 360 characters would refuse this name as well if it counted bytes, so the pair
  // passes only with characters counted.
  ASSERT_EQ(name.size(), 360u);
  Fields out = kOutForDelivery;
  out["patient_delivery_update_pharmacy_name"] = Str(name);
  EXPECT_TRUE(Commit("ph1", {Upd("orders/selDel", out)}).ok());
  // The accepted write moved the order to `out_for_delivery`. Without the reseed the second
  // attempt would be refused for its status and prove nothing about the length.
  Reseed();
  out["patient_delivery_update_pharmacy_name"] = Str(name + name + name);  // 360 characters
  EXPECT_EQ(Commit("ph1", {Upd("orders/selDel", out)}).error_code(), grpc::StatusCode::PERMISSION_DENIED);
}

TEST_F(RulesTest, TheRuleCheckAndTheWriteAreOneStep) {
  // The patient moves the order to another pharmacy while the pharmacy records it as
  // dispensed. The pharmacy's write may land only before the move: one that lands after it
  // was checked against a state that no longer held.
  auto micros = [](const google::protobuf::Timestamp& t) { return t.seconds() * 1000000 + t.nanos() / 1000; };
  // Returns a bool so that the caller can assert on it, as ASSERT works only in functions that
  // return void. The order is replaced whole, because a dispensed one could not be dispensed
  // again.
  auto reset = [&] {
    fsv1::CommitResponse done;
    fsv1::CommitRequest c;
    c.set_database(kDb);
    *c.add_writes() =
        Set("orders/race", {{"status", Str("selected_by_patient")}, {"selected_pharmacy_id", Str("ph1")}});
    return cloud_->database().Commit(c, &done).ok();
  };
  // The patient's move starts after a delay that sweeps from nothing to twice the time the
  // pharmacy's write takes on its own here, so that both orders of the two writes are tried
  // however fast or loaded the machine is.
  std::chrono::steady_clock::duration alone = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(reset());
    fsv1::CommitRequest mine;
    mine.set_database(kDb);
    *mine.add_writes() = Upd("orders/race", kDispensed);
    fsv1::CommitResponse dispensed;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(stub_->Commit(Ctx("ph1").get(), mine, &dispensed).ok());
    // The shortest of five runs counts, so a slow one, such as the first over a new connection,
    // does not stretch the delays.
    alone = std::min(alone, std::chrono::steady_clock::now() - start);
  }
  // 300 rounds of 30 steps sweep the delay ten times.
  constexpr int kSteps = 30;
  int landed = 0;
  for (int round = 0; round < 300; ++round) {
    ASSERT_TRUE(reset());
    // With `alone` at 3 ms, step 0 waits 0 ms, step 15 waits 3 ms and step 29 waits 5.8 ms. The
    // division comes last because durations are integers, and dividing first would round the delay
    // off.
    const auto delay = alone * 2 * (round % kSteps) / kSteps;
    fsv1::CommitResponse moved;
    std::thread patient([&] {
      std::this_thread::sleep_for(delay);
      fsv1::CommitRequest c;
      c.set_database(kDb);
      *c.add_writes() = Merge("orders/race", {{"selected_pharmacy_id", Str("ph2")}});
      // A failed ASSERT here leaves only the thread's function; the round itself goes on to the
      // join.
      ASSERT_TRUE(cloud_->database().Commit(c, &moved).ok());
    });
    fsv1::CommitRequest mine;
    mine.set_database(kDb);
    *mine.add_writes() = Upd("orders/race", kDispensed);
    fsv1::CommitResponse dispensed;
    const grpc::Status s = stub_->Commit(Ctx("ph1").get(), mine, &dispensed);
    // `moved` is written by the thread, so it may be read only after the join. Joining before the
    // checks also keeps the thread from running into the next round's reset.
    patient.join();
    if (s.ok()) {
      ++landed;
      // An accepted write has to be strictly older than the move. An equal or later time would
      // mean that it was checked while the order belonged to `ph1` and stored when it belonged to
      // `ph2`.
      EXPECT_LT(micros(dispensed.commit_time()), micros(moved.commit_time())) << "round " << round;
    } else {
      // The move came first, so the rule saw another pharmacy's order.
      EXPECT_EQ(s.error_code(), grpc::StatusCode::PERMISSION_DENIED);
    }
  }
  // If no write had landed, the comparison of times would not have run once and the test would
  // pass without testing it.
  EXPECT_GT(landed, 0);
}

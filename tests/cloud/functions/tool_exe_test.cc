// The patient and admin tool as the end-to-end tests run it: the real `vantor-cloud`
// executable beside a running `vantor-cloud serve`, every command once, and the documents it
// left read back from the data folder after the server stopped.
#include <fcntl.h>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "serve_process.h"
#include "support.h"
#include "vantor/cloud/server.h"

namespace fntest {
namespace {

const std::string kDb = "projects/vantor-local/databases/(default)";

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

class ToolExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("vantor-tool-exe-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ToolRun Tool(const std::vector<std::string>& args, const std::string& url) {
    std::string cmd = Quote(VANTOR_CLOUD_EXE);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " --data " + Quote(dir_.string()) + " --url " + Quote(url) + " 2>" +
           Quote((dir_ / "err.txt").string());
    ToolRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream e(dir_ / "err.txt");
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    return r;
  }
  // Runs and expects success; the JSON it printed.
  json Ok(const std::vector<std::string>& args, const std::string& url) {
    ToolRun r = Tool(args, url);
    EXPECT_EQ(r.code, 0) << args[0] << " " << args[1] << ": " << r.err;
    return json::parse(r.out, nullptr, false);
  }

  std::filesystem::path dir_;
};

// A pharmacy as the program makes one: registered, signed in.
struct Pharmacy {
  std::string uid;
  std::string id_token;
};

json Callable(httplib::Client& c, const std::string& name, const json& data, const std::string& token = "") {
  httplib::Headers h;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  auto res = c.Post("/vantor-local/me-central1/" + name, h, json{{"data", data}}.dump(), "application/json");
  if (!res) return nullptr;
  return json::parse(res->body, nullptr, false);
}

Pharmacy RegisterPharmacy(httplib::Client& c, const std::string& name, const std::string& phone, int device) {
  json profile = FunctionsTest::Profile(name, phone, "بغداد", DeviceId(device));
  profile["hasDelivery"] = true;
  json reg = Callable(c, "registerAccount", {{"role", "pharmacist"}, {"profile", profile}});
  Pharmacy p;
  p.uid = reg["result"].value("profileId", "");
  auto res = c.Post("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=k",
                    json{{"token", reg["result"].value("customToken", "")}}.dump(), "application/json");
  if (res) p.id_token = json::parse(res->body, nullptr, false).value("idToken", "");
  return p;
}

TEST_F(ToolExeTest, EveryCommandThroughTheRunningCloud) {
  ServeProcess serve(dir_);
  ASSERT_FALSE(serve.http().empty());
  const std::string url = serve.functions();
  httplib::Client http(serve.http());
  Pharmacy a = RegisterPharmacy(http, "صيدلية الجسر", "07701111111", 1);
  Pharmacy b = RegisterPharmacy(http, "صيدلية الواحة", "07702222222", 2);
  ASSERT_FALSE(a.id_token.empty());
  ASSERT_FALSE(b.id_token.empty());

  const std::string image = (dir_ / "prescription.jpg").string();
  {
    std::ofstream f(image, std::ios::binary);
    f << JpegBytes(3000);
  }
  const std::string patient = Ok({"patient", "create", "--name", "زينب كاظم", "--phone", "07705555555",
                                  "--governorate", "بغداد", "--address", "الكرادة داخل"},
                                 url)
                                  .value("patientId", "");
  auto request = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"patient", "request", "--patient", patient};
    args.insert(args.end(), extra.begin(), extra.end());
    return Ok(args, url).value("orderId", "");
  };
  const std::string o1 = request({"--image", image, "--delivery-now", "--delivery-note", "الطابق الثاني"});
  const std::string o2 = request({"--delivery"});
  const std::string o3 = request({});
  for (const auto& o : {o1, o2}) {
    for (const Pharmacy* p : {&a, &b}) {
      json r = Callable(http, "respondToOrderSecure",
                        {{"orderId", o}, {"replyType", "يتوفر العلاج الكامل"}, {"priority", 0}, {"note", ""}},
                        p->id_token);
      ASSERT_EQ(r["result"].value("success", false), true) << r.dump();
    }
  }
  Ok({"patient", "select", "--order", o1, "--pharmacy", a.uid, "--delivery", "--sub-message",
      "سأصل بعد ساعة"},
     url);
  Ok({"patient", "cancel-delivery", "--order", o1}, url);
  Ok({"patient", "select", "--order", o2, "--pharmacy", a.uid, "--delivery"}, url);
  {
    // The pharmacy hands the order to its courier, as the program writes it.
    auto stub = google::firestore::v1::Firestore::NewStub(
        grpc::CreateChannel(serve.grpc(), grpc::InsecureChannelCredentials()));
    google::firestore::v1::CommitRequest c;
    c.set_database(kDb);
    auto* w = c.add_writes();
    w->mutable_update()->set_name(kDb + "/documents/orders/" + o2);
    auto& f = *w->mutable_update()->mutable_fields();
    const std::map<std::string, std::string> texts = {
        {"status", "out_for_delivery"},
        {"out_for_delivery_at", "2026-12-14T18:35:07.123"},
        {"pharmacist_archive_note", "بانتظار تأكيد استلام المريض"},
        {"patient_delivery_update_at", "2026-12-14T18:35:07.123"},
        {"patient_delivery_update_message", "تم تسليم طلبك إلى المندوب، يرجى انتظار اتصال المندوب للتوصيل."},
        {"patient_delivery_update_pharmacy_name", "صيدلية الجسر"},
        {"patient_delivery_update_pharmacy_phone", "07701111111"}};
    for (const auto& [k, v] : texts) f[k].set_string_value(v);
    f["patient_delivery_update_created"].set_boolean_value(true);
    f["patient_delivery_update_seen"].set_boolean_value(false);
    f["patient_delivery_update_hidden"].set_boolean_value(false);
    for (const auto& [k, v] : f) w->mutable_update_mask()->add_field_paths(k);
    w->mutable_current_document()->set_exists(true);
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", "Bearer " + a.id_token);
    google::firestore::v1::CommitResponse done;
    ASSERT_TRUE(stub->Commit(&ctx, c, &done).ok());
  }
  Ok({"patient", "confirm-delivery", "--order", o2}, url);
  Ok({"patient", "cancel", "--order", o3}, url);

  const std::string consultation =
      Ok({"patient", "consult", "--patient", patient, "--question", "هل يناسب الدواء الأطفال؟"}, url)
          .value("consultationId", "");
  json accepted =
      Callable(http, "acceptPharmacyConsultation", {{"consultationId", consultation}}, a.id_token);
  ASSERT_EQ(accepted["result"].value("success", false), true) << accepted.dump();
  Ok({"patient", "message", "--consultation", consultation, "--patient", patient, "--text", "شكراً"}, url);
  Ok({"patient", "message", "--consultation", consultation, "--patient", patient, "--image", image}, url);
  Ok({"patient", "end", "--consultation", consultation, "--patient", patient}, url);

  json list = Ok({"admin", "pharmacies"}, url);
  std::set<std::string> ids;
  for (const auto& p : list["pharmacies"]) ids.insert(p.value("pharmacyId", ""));
  EXPECT_EQ(ids, (std::set<std::string>{a.uid, b.uid}));
  Ok({"admin", "governorate", "--pharmacy", b.uid, "--governorate", "البصرة"}, url);
  Ok({"admin", "stats", "--governorate", "بغداد", "--count", "12"}, url);
  Ok({"admin", "suspend", "--pharmacy", b.uid}, url);
  Ok({"admin", "delete", "--pharmacy", b.uid}, url);
  Ok({"admin", "remove-profile", "--pharmacy", a.uid}, url);

  // No cloud at --url while this one holds the data folder: one line, no crash.
  ToolRun lost = Tool({"admin", "pharmacies"}, "http://127.0.0.1:1/vantor-local/me-central1");
  EXPECT_EQ(lost.code, 1);
  EXPECT_EQ(std::count(lost.err.begin(), lost.err.end(), '\n'), 1) << lost.err;
  EXPECT_NE(lost.err.find("in use"), std::string::npos) << lost.err;

  ASSERT_EQ(serve.Stop(), 0);

  // What the commands left, read from the data folder.
  vantor::cloud::Server db;
  db.Start("127.0.0.1", 0, dir_.string());
  auto doc = [&](const std::string& path) -> std::optional<json> {
    google::firestore::v1::GetDocumentRequest req;
    req.set_name(kDb + "/documents/" + path);
    google::firestore::v1::Document d;
    if (!db.GetDocument(req, &d).ok()) return std::nullopt;
    return FunctionsTest::ToJson(d);
  };
  json order1 = doc("orders/" + o1).value_or(json());
  EXPECT_EQ(order1["status"], "delivery_cancellation_requested");
  EXPECT_EQ(order1["selected_pharmacy_id"], a.uid);
  EXPECT_EQ(order1["selected_pharmacy_data"]["delivery_selected"], true);
  EXPECT_EQ(order1["selected_sub_message"], "سأصل بعد ساعة");
  EXPECT_EQ(order1["delivery_now_requested"], true);
  const std::string prescription = order1.value("prescription_path", "");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "storage" / "o" / prescription)) << prescription;
  EXPECT_EQ(doc("orders/" + o1 + "/private/contact").value_or(json())["delivery_note"], "الطابق الثاني");
  EXPECT_EQ(doc("orders/" + o2).value_or(json())["status"], "delivered");
  EXPECT_EQ(doc("orders/" + o3).value_or(json())["status"], "cancelled_by_patient");
  EXPECT_EQ(doc("consultations/" + consultation).value_or(json())["status"], "completed");
  std::vector<google::firestore::v1::RunQueryResponse> messages;
  google::firestore::v1::RunQueryRequest q;
  q.set_parent(kDb + "/documents/consultations/" + consultation);
  q.mutable_structured_query()->add_from()->set_collection_id("messages");
  ASSERT_TRUE(db.RunQuery(q, &messages).ok());
  int texts = 0, images = 0;
  for (const auto& m : messages) {
    if (!m.has_document()) continue;
    json j = FunctionsTest::ToJson(m.document());
    texts += j.value("text", "") == "شكراً";
    images += !j.value("image_path", "").empty();
  }
  EXPECT_EQ(texts, 1);
  EXPECT_EQ(images, 1);
  EXPECT_FALSE(doc("pharmacists/" + a.uid).has_value());
  json pb = doc("pharmacists/" + b.uid).value_or(json());
  EXPECT_EQ(pb["account_status"], "deleted");
  EXPECT_EQ(pb["pharmacy_governorate"], "البصرة");
  EXPECT_EQ(doc("app_stats/public").value_or(json())["active_patients_by_governorate"]["بغداد"], 12);
  db.Stop();
}

}  // namespace
}  // namespace fntest

// The local cloud for the web-client interop tests: starts on free loopback ports with the
// given data folder, seeds a few documents and files, mints custom tokens as the functions
// would, prints one JSON line with the ports, tokens and a signed link, and runs until its
// standard input closes.
#include <google/firestore/v1/firestore.pb.h>

#include <iostream>
#include <string>

#include "vantor/cloud/local_cloud.h"

namespace {

namespace fsv1 = google::firestore::v1;
// Ends with a slash, so Doc can append a path such as "orders/sel1" directly.
const std::string kRoot = "projects/vantor-local/databases/(default)/documents/";

// Builds a write with neither mask nor precondition, so it creates the document or replaces it
// whole. Booleans and integers keep their type and the rest must be strings: a fraction or a
// nested object makes get<std::string> throw, which main reports as a failed start.
fsv1::Write Doc(const std::string& path, const nlohmann::json& fields) {
  fsv1::Write w;
  w.mutable_update()->set_name(kRoot + path);
  for (const auto& [k, v] : fields.items()) {
    fsv1::Value& out = (*w.mutable_update()->mutable_fields())[k];
    if (v.is_boolean())
      out.set_boolean_value(v.get<bool>());
    else if (v.is_number_integer())
      out.set_integer_value(v.get<int64_t>());
    else
      out.set_string_value(v.get<std::string>());
  }
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: cloud_http_interop_server DATA_DIR\n";
    return 2;
  }
  // Errors go to standard error with exit code 1, which keeps standard output for the one JSON
  // line.
  try {
    vantor::cloud::LocalCloudOptions options;
    options.data_dir = argv[1];
    auto cloud = vantor::cloud::LocalCloud::Start(options);

    // The whole seed goes in as one commit, made on the database object itself and so without a
    // caller's token.
    fsv1::CommitRequest seed;
    seed.set_database("projects/vantor-local/databases/(default)");
    for (auto w :
         {Doc("pharmacists/ph1",
              {{"pharmacy_governorate", "واسط"}, {"is_active", true}, {"has_delivery", false}}),
          Doc("pharmacists/ph2", {{"pharmacy_governorate", "بغداد"}, {"is_active", true}}),
          Doc("orders/sel1", {{"status", "selected_by_patient"},
                              {"selected_pharmacy_id", "ph1"},
                              {"order_id", "sel1"},
                              {"created_at", 1}}),
          Doc("orders/sel2", {{"status", "selected_by_patient"},
                              {"selected_pharmacy_id", "ph2"},
                              {"order_id", "sel2"},
                              {"created_at", 2}}),
          Doc("orders/sel1/private/contact", {{"patient_phone", "07701234567"}}),
          Doc("pharmacy_order_events/e1",
              {{"pharmacy_id", "ph1"}, {"type", "delivery_cancellation_requested"}, {"read", false}})})
      *seed.add_writes() = w;
    fsv1::CommitResponse committed;
    if (!cloud->database().Commit(seed, &committed).ok()) throw std::runtime_error("seeding failed");
    // These paths match the seeded pharmacists and the order `sel1`, whose file the signed link
    // below opens.
    cloud->storage().Put("pharmacies/ph1/image.jpg", "JPEG-ph1", "image/jpeg");
    cloud->storage().Put("pharmacies/ph2/image.jpg", "JPEG-ph2", "image/jpeg");
    cloud->storage().Put("orders/sel1/prescription.jpg", "JPEG-rx", "image/jpeg");

    // A custom token signs in only once, so `ph1` gets two of them for clients that need a second
    // sign-in.
    auto mint = [&](const std::string& uid) {
      return cloud->tokens().MintCustomToken(
          uid, {{"role", "pharmacist"}, {"profile_id", uid}, {"device_id", "dev_web"}});
    };
    // Built after the seed is stored: whoever reads the line may connect at once and must find the
    // data there. The link is asked for with a lifetime of 120 seconds.
    nlohmann::json out = {
        {"grpcPort", cloud->grpc_port()},
        {"httpPort", cloud->http_port()},
        {"tokens", {{"ph1", mint("ph1")}, {"ph1Second", mint("ph1")}}},
        {"prescriptionLink",
         cloud->storage().SignedUrl("orders/sel1/prescription.jpg", std::chrono::seconds(120))},
    };
    // endl also flushes; without it the line could sit in the buffer of a pipe while this process
    // waits below.
    std::cout << out.dump() << std::endl;
    std::string line;
    // Input lines are dropped; the loop ends when the parent closes the pipe or exits, so the
    // server does not outlive it.
    while (std::getline(std::cin, line)) {
    }
    cloud->Stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "cloud_http_interop_server: " << e.what() << "\n";
    return 1;
  }
}

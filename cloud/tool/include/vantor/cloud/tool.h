// The patient side and the administration, simulated for demos and end-to-end tests:
// `vantor-cloud patient …` posts and follows requests and consultations as a patient's client
// would; `vantor-cloud admin …` suspends, reactivates or deletes a pharmacy and sets the public
// statistics. Everything is written straight into the document database in the shapes the
// pharmacist's program reads.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantor/cloud/functions.h"

namespace vantor::cloud {
class Server;
}

namespace vantor::cloud::tool {

struct ToolContext {
  Server* db = nullptr;  // the database (in-process calls)
  std::string project_id = "vantor-local";
  functions::ObjectStore* files = nullptr;   // for prescription and chat images; may be null
  functions::TokenIssuer* tokens = nullptr;  // to end a stopped pharmacy's sign-ins; may be null
};

// A refused operation (unknown order, wrong status, bad input). `what()` says why.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct NewPatient {
  std::string name;
  std::string phone;
  std::string governorate;
  std::string address;  // detailed address, shown to the selected pharmacy only
  std::string area;     // the area shown on request cards (defaults to the address)
  std::optional<int> age;
  std::string gender;
};

struct NewRequest {
  std::string patient_id;
  std::string governorate;              // one of the governorates or "الكل"; empty: the patient's
  std::string note;                     // the patient's words for the pharmacies
  std::string delivery_note;            // for the selected pharmacy's courier
  bool delivery_requested = false;      // prefers a pharmacy that delivers
  bool delivery_now_requested = false;  // asks for delivery of the treatment
  std::optional<std::string> image;     // prescription or medicine image (JPEG, PNG or WebP bytes)
};

class PatientAdmin {
 public:
  explicit PatientAdmin(ToolContext context);

  // Patient side. Each returns the identifier it made, where it makes one.
  std::string CreatePatient(const NewPatient& patient);
  std::string PostRequest(const NewRequest& request);
  // The patient picks a pharmacy that replied; the other repliers get "selected_elsewhere".
  // `sub_message`, when not empty, is the extra line of the selected order's card.
  void SelectPharmacy(const std::string& order_id, const std::string& pharmacist_id, bool delivery,
                      const std::string& sub_message = "");
  // Cancels a request that is pending or selected; every pharmacy concerned gets "order_canceled".
  void CancelRequest(const std::string& order_id);
  void RequestDeliveryCancellation(const std::string& order_id);
  void ConfirmDelivery(const std::string& order_id);
  std::string OpenConsultation(const std::string& patient_id, const std::string& question);
  std::string SendMessage(const std::string& consultation_id, const std::string& patient_id,
                          const std::string& text, const std::optional<std::string>& image);
  void EndConsultation(const std::string& consultation_id, const std::string& patient_id);

  // Administration.
  void SuspendPharmacy(const std::string& pharmacist_id);
  void ReactivatePharmacy(const std::string& pharmacist_id);
  void DeletePharmacy(const std::string& pharmacist_id);
  // Removes the pharmacy's profile document (the program takes a missing profile for a deleted
  // account) and ends its device session.
  void RemovePharmacyProfile(const std::string& pharmacist_id);
  void SetPharmacyGovernorate(const std::string& pharmacist_id, const std::string& governorate);
  struct PharmacyRow {
    std::string id;
    std::string name;
    std::string governorate;
    std::string account_status;
    bool is_active = true;
  };
  std::vector<PharmacyRow> ListPharmacies();
  // Ends the pharmacy's device session (a lost or reinstalled device that cannot log out), so
  // that it can log in on another device.
  void EndPharmacySession(const std::string& pharmacist_id);
  void SetActivePatients(const std::string& governorate, int64_t count);
  // Counts the registered patients per governorate into the public statistics.
  std::map<std::string, int64_t> RecountActivePatients();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs one command line: args[0] is "patient" or "admin", then the action and its options,
// for example {"patient", "request", "--patient", "p1", "--governorate", "الكل"}. Prints one
// JSON line to `out` on success and returns 0; prints the reason to `err` and returns 1 when
// the operation is refused, 2 for a usage error.
int RunCommand(const std::vector<std::string>& args, const ToolContext& context, std::ostream& out,
               std::ostream& err);

// The usage text of the two commands.
std::string Usage();

}  // namespace vantor::cloud::tool

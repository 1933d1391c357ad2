// Every backend function that the program calls, with the arguments its callers send (keys in
// the order they are sent) and the transport that carries it.
#pragma once

#include <QString>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/functions/failures.h"

namespace vantor {

enum class VantorFunction {
  registerAccount,
  checkExistingIdentity,
  loginWithAccountCode,
  restoreDeviceSession,
  logoutDeviceSession,
  registerPharmacistPushDevice,
  getPharmacistDeviceDutyStatus,
  setPharmacistDeviceDutyStatus,
  respondToOrderSecure,
  withdrawPharmacyResponseSecure,
  uploadPharmacyImageSecure,
  syncOpenResponsePharmacyImage,
  getPrescriptionAccessUrl,
  acceptPharmacyConsultation,
  sendPharmacyConsultationImage,
  sendPharmacyConsultationMessage,
  endPharmacyConsultation,
  endPatientPharmacyConsultation,
  getPharmacyConsultationImageAccessUrl,
  updatePharmacistPhone,
  updatePharmacistAccountCode,
};

enum class FunctionCarrier {
  VantorFunctionTransport,  // callVantorFunction
  DataServiceTransport,     // the data service's own HTTPS transport
  FunctionsClient,          // the backend SDK's functions client
};

enum class ArgumentType { Text, Boolean, Integer, Object };

struct FunctionArgument {
  std::string_view key;
  ArgumentType type;
  bool optional = false;  // sent only when the caller has a value
};

struct CatalogueEntry {
  VantorFunction function;
  std::string_view name;
  FunctionCarrier carrier;
  std::span<const FunctionArgument> arguments;
  std::span<const std::string_view> answerFields;  // the members of the result that callers read
};

std::span<const CatalogueEntry> functionCatalogue();
const CatalogueEntry& catalogueEntry(VantorFunction function);
const CatalogueEntry* findCatalogueEntry(std::string_view name);
QString functionName(VantorFunction function);

// Whether an argument map is what the catalogue says the function takes: an object with the
// listed keys in the listed order (optional ones may be left out), nothing else, and values of
// the listed types. Nothing when it is; otherwise what is wrong, for diagnostics.
std::optional<std::string> argumentMismatch(const CatalogueEntry& entry, const Json& data);

}  // namespace vantor

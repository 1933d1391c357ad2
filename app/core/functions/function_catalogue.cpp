#include "core/functions/function_catalogue.h"

#include <array>
#include <stdexcept>

namespace vantor {

namespace {

using T = ArgumentType;

constexpr FunctionArgument kRegisterAccount[] = {{"role", T::Text}, {"profile", T::Object}};
constexpr FunctionArgument kCheckExistingIdentity[] = {{"role", T::Text}, {"profile", T::Object}};
constexpr FunctionArgument kLoginWithAccountCode[] = {
    {"role", T::Text}, {"name", T::Text}, {"accountCode", T::Text}, {"deviceId", T::Text}};
constexpr FunctionArgument kRestoreDeviceSession[] = {
    {"role", T::Text}, {"profileId", T::Text}, {"deviceId", T::Text}, {"sessionSecret", T::Text}};
constexpr FunctionArgument kLogoutDeviceSession[] = {
    {"role", T::Text}, {"profileId", T::Text}, {"deviceId", T::Text}};
constexpr FunctionArgument kRegisterPushDevice[] = {{"deviceId", T::Text}, {"token", T::Text}};
constexpr std::span<const FunctionArgument> kNoArguments{};
constexpr FunctionArgument kSetDutyStatus[] = {{"profileId", T::Text}, {"isOnDuty", T::Boolean}};
constexpr FunctionArgument kRespondToOrder[] = {{"orderId", T::Text},
                                                {"replyType", T::Text},
                                                {"priority", T::Integer},
                                                {"note", T::Text},
                                                {"deliveryFee", T::Integer, /*optional=*/true}};
constexpr FunctionArgument kOrderId[] = {{"orderId", T::Text}};
constexpr FunctionArgument kUploadPharmacyImage[] = {{"contentType", T::Text}, {"imageBase64", T::Text}};
constexpr FunctionArgument kSyncImage[] = {{"imageUrl", T::Text}};
constexpr FunctionArgument kPrescriptionAccess[] = {{"orderId", T::Text}, {"purpose", T::Text}};
constexpr FunctionArgument kConsultationId[] = {{"consultationId", T::Text}};
constexpr FunctionArgument kConsultationImage[] = {
    {"consultationId", T::Text}, {"imageBase64", T::Text}, {"contentType", T::Text}};
constexpr FunctionArgument kConsultationMessage[] = {{"consultationId", T::Text}, {"text", T::Text}};
constexpr FunctionArgument kConsultationImageAccess[] = {{"consultationId", T::Text}, {"path", T::Text}};
constexpr FunctionArgument kUpdatePhone[] = {{"profileId", T::Text}, {"newPhone", T::Text}};
constexpr FunctionArgument kUpdateAccountCode[] = {{"profileId", T::Text}, {"newAccountCode", T::Text}};

constexpr std::string_view kSessionAnswer[] = {"customToken", "sessionSecret", "profileId"};
constexpr std::string_view kIdentityAnswer[] = {"exists", "suspended"};
constexpr std::string_view kSuccess[] = {"success"};
constexpr std::string_view kDutyAnswer[] = {"deviceIsOnDuty"};
constexpr std::string_view kSetDutyAnswer[] = {"success", "pharmacyIsOnDuty"};
constexpr std::string_view kUploadAnswer[] = {"path", "url"};
constexpr std::string_view kAccessAnswer[] = {"url", "expiresAt"};
constexpr std::string_view kUrlAnswer[] = {"url"};
constexpr std::string_view kPhoneAnswer[] = {"success", "phone"};
constexpr std::span<const std::string_view> kNothingRead{};

using F = VantorFunction;
constexpr auto A = FunctionCarrier::VantorFunctionTransport;
constexpr auto B = FunctionCarrier::DataServiceTransport;
constexpr auto C = FunctionCarrier::FunctionsClient;

// In the order of VantorFunction.
constexpr std::array<CatalogueEntry, 21> kCatalogue = {{
    {F::registerAccount, "registerAccount", A, kRegisterAccount, kSessionAnswer},
    {F::checkExistingIdentity, "checkExistingIdentity", A, kCheckExistingIdentity, kIdentityAnswer},
    {F::loginWithAccountCode, "loginWithAccountCode", A, kLoginWithAccountCode, kSessionAnswer},
    {F::restoreDeviceSession, "restoreDeviceSession", A, kRestoreDeviceSession, kSessionAnswer},
    {F::logoutDeviceSession, "logoutDeviceSession", A, kLogoutDeviceSession, kSuccess},
    {F::registerPharmacistPushDevice, "registerPharmacistPushDevice", A, kRegisterPushDevice, kNothingRead},
    {F::getPharmacistDeviceDutyStatus, "getPharmacistDeviceDutyStatus", A, kNoArguments, kDutyAnswer},
    {F::setPharmacistDeviceDutyStatus, "setPharmacistDeviceDutyStatus", B, kSetDutyStatus, kSetDutyAnswer},
    {F::respondToOrderSecure, "respondToOrderSecure", B, kRespondToOrder, kSuccess},
    {F::withdrawPharmacyResponseSecure, "withdrawPharmacyResponseSecure", B, kOrderId, kSuccess},
    {F::uploadPharmacyImageSecure, "uploadPharmacyImageSecure", B, kUploadPharmacyImage, kUploadAnswer},
    {F::syncOpenResponsePharmacyImage, "syncOpenResponsePharmacyImage", A, kSyncImage, kSuccess},
    {F::getPrescriptionAccessUrl, "getPrescriptionAccessUrl", A, kPrescriptionAccess, kAccessAnswer},
    {F::acceptPharmacyConsultation, "acceptPharmacyConsultation", A, kConsultationId, kNothingRead},
    {F::sendPharmacyConsultationImage, "sendPharmacyConsultationImage", A, kConsultationImage, kNothingRead},
    {F::sendPharmacyConsultationMessage, "sendPharmacyConsultationMessage", A, kConsultationMessage,
     kNothingRead},
    {F::endPharmacyConsultation, "endPharmacyConsultation", A, kConsultationId, kNothingRead},
    {F::endPatientPharmacyConsultation, "endPatientPharmacyConsultation", A, kConsultationId, kNothingRead},
    {F::getPharmacyConsultationImageAccessUrl, "getPharmacyConsultationImageAccessUrl", A,
     kConsultationImageAccess, kUrlAnswer},
    {F::updatePharmacistPhone, "updatePharmacistPhone", C, kUpdatePhone, kPhoneAnswer},
    {F::updatePharmacistAccountCode, "updatePharmacistAccountCode", C, kUpdateAccountCode, kSuccess},
}};

constexpr bool catalogueFollowsEnumOrder() {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<std::size_t>(kCatalogue[i].function) != i) return false;
  }
  return true;
}
static_assert(catalogueFollowsEnumOrder(), "catalogue rows must follow VantorFunction");

bool hasType(const Json& value, ArgumentType type) {
  switch (type) {
    case ArgumentType::Text:
      return value.is_string();
    case ArgumentType::Boolean:
      return value.is_boolean();
    case ArgumentType::Integer:
      return value.is_number_integer();
    case ArgumentType::Object:
      return value.is_object();
  }
  return false;
}

}  // namespace

std::span<const CatalogueEntry> functionCatalogue() { return kCatalogue; }

const CatalogueEntry& catalogueEntry(VantorFunction function) {
  return kCatalogue.at(static_cast<std::size_t>(function));
}

const CatalogueEntry* findCatalogueEntry(std::string_view name) {
  for (const auto& entry : kCatalogue) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

QString functionName(VantorFunction function) {
  const std::string_view name = catalogueEntry(function).name;
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

std::optional<std::string> argumentMismatch(const CatalogueEntry& entry, const Json& data) {
  if (!data.is_object()) return "the arguments are not an object";
  auto given = data.begin();
  for (const FunctionArgument& argument : entry.arguments) {
    if (given == data.end() || given.key() != argument.key) {
      if (argument.optional) continue;
      return "expected " + std::string(argument.key) + " next";
    }
    if (!hasType(given.value(), argument.type)) return std::string(argument.key) + " has the wrong type";
    ++given;
  }
  if (given != data.end()) return "unexpected argument " + given.key();
  return std::nullopt;
}

}  // namespace vantor

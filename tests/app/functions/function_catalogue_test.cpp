// The catalogue of backend functions and its check of argument maps.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/functions/function_catalogue.h"

namespace vantor {
namespace {

// Walks the catalogue and checks that lookup by name and lookup by function agree on each entry.
// The reference returned by catalogueEntry is compared by address, so it has to be the very
// element that functionCatalogue yields; an equal copy would fail.
TEST(FunctionCatalogue, EveryFunctionIsFoundByItsName) {
  std::set<std::string_view> names;
  for (const CatalogueEntry& entry : functionCatalogue()) {
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows up.
    EXPECT_TRUE(names.insert(entry.name).second) << "listed twice: " << entry.name;
    const CatalogueEntry* found = findCatalogueEntry(entry.name);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(found, nullptr) << entry.name;
    EXPECT_EQ(found->function, entry.function);
    EXPECT_EQ(&catalogueEntry(entry.function), &entry);
    EXPECT_EQ(functionName(entry.function).toStdString(), std::string(entry.name));
  }
  EXPECT_EQ(findCatalogueEntry("deleteEverything"), nullptr);
}

TEST(FunctionCatalogue, ArgumentMapsAreCheckedForKeysOrderAndTypes) {
  struct Case {
    VantorFunction function;
    const char* data;
    bool matches;
  };
  using F = VantorFunction;
  // Most rows differ from a matching one in a single respect. For respondToOrderSecure,
  // deliveryFee may be left out but must not be text, a priority of 1.5 fails where 1 passes, and
  // the same keys with replyType ahead of orderId fail. That last row also needs Json to keep keys
  // in the order they were parsed.
  const Case cases[] = {
      {F::respondToOrderSecure,
       R"({"orderId":"o","replyType":"available","priority":1,"note":"","deliveryFee":0})", true},
      {F::respondToOrderSecure, R"({"orderId":"o","replyType":"available","priority":1,"note":""})", true},
      {F::respondToOrderSecure,
       R"({"orderId":"o","replyType":"available","priority":1,"note":"","deliveryFee":"0"})", false},
      {F::respondToOrderSecure, R"({"orderId":"o","replyType":"available","priority":1.5,"note":""})", false},
      {F::respondToOrderSecure, R"({"replyType":"available","orderId":"o","priority":1,"note":""})", false},
      {F::getPharmacistDeviceDutyStatus, "{}", true},
      {F::getPharmacistDeviceDutyStatus, R"({"profileId":"p"})", false},
      {F::setPharmacistDeviceDutyStatus, R"({"profileId":"p","isOnDuty":true})", true},
      {F::setPharmacistDeviceDutyStatus, R"({"profileId":"p","isOnDuty":"true"})", false},
      {F::setPharmacistDeviceDutyStatus, R"({"profileId":"p"})", false},
      {F::registerAccount, R"({"role":"pharmacist","profile":{"pharmacyName":"x"}})", true},
      {F::registerAccount, R"({"role":"pharmacist","profile":"x"})", false},
      {F::restoreDeviceSession, R"({"role":"pharmacist","profileId":"p","deviceId":"d","sessionSecret":"s"})",
       true},
      {F::restoreDeviceSession,
       R"({"role":"pharmacist","profileId":"p","deviceId":"d","sessionSecret":"s","x":1})", false},
      {F::sendPharmacyConsultationImage,
       R"({"consultationId":"c","imageBase64":"AA==","contentType":"image/png"})", true},
      {F::updatePharmacistAccountCode, R"({"profileId":"p","newAccountCode":"1234"})", true},
      {F::acceptPharmacyConsultation, "[]", false},
  };
  for (const Case& c : cases) {
    // An empty optional means the arguments match; otherwise it holds text that goes into the
    // failure message.
    const auto mismatch = argumentMismatch(catalogueEntry(c.function), Json::parse(c.data));
    EXPECT_EQ(!mismatch.has_value(), c.matches)
        << catalogueEntry(c.function).name << " " << c.data << ": " << mismatch.value_or("matches");
  }
}

}  // namespace
}  // namespace vantor

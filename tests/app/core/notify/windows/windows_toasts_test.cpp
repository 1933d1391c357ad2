// The toast identity's registration for the current user, under Wine: what it writes to the
// registry, and that a malformed identity writes nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "windows_toasts.h"

namespace vantor::toasts {
namespace {

constexpr char kGuid[] = "6f1f3c52-8f0e-4a7a-9f43-2f6a3e0b9c11";
const std::wstring kIdentities = L"Software\\Classes\\AppUserModelId";

// How many identities the current user has registered.
DWORD registeredIdentities() {
  // Counts direct subkeys only. A key that cannot be opened, as before the first registration,
  // counts as zero.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kIdentities.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD count = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
  RegCloseKey(key);
  return count;
}

// Asks for the size first, then reads the value. A value that is absent or not a string gives
// <missing>, which no expectation here matches.
std::wstring readString(const std::wstring& path, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS) {
    return L"<missing>";
  }
  // The size is in bytes and includes the terminator: a six-letter name takes 14 bytes, or 7
  // characters of two bytes each.
  std::wstring value(size / sizeof(wchar_t), L'\0');
  RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size);
  // Cuts the terminator off, without which the comparison with a literal would fail.
  value.resize(wcslen(value.c_str()));
  return value;
}

// An identifier of this run, removed from the registry afterwards.
class ToastRegistration : public ::testing::Test {
 protected:
  ~ToastRegistration() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, identityKeyPath(id_).c_str());
    // Had "com\vantor" been accepted as an identifier, the backslash would have made a key "com"
    // with a subkey; this removes it.
    RegDeleteTreeW(HKEY_CURRENT_USER, (kIdentities + L"\\com").c_str());
  }
  // The process number keeps runs going on at the same time out of each other's keys.
  const std::string id_ = "com.vantor.tests." + std::to_string(GetCurrentProcessId());
};

TEST_F(ToastRegistration, WritesTheIdentityForTheCurrentUser) {
  EXPECT_EQ(identityKeyPath(id_),
            kIdentities + L"\\com.vantor.tests." + std::to_wstring(GetCurrentProcessId()));
  ASSERT_TRUE(registerToastIdentity({"Vantor", id_, kGuid}));
  EXPECT_EQ(readString(identityKeyPath(id_), L"DisplayName"), L"Vantor");
  // The GUID is passed in bare and stored in braces.
  EXPECT_EQ(readString(identityKeyPath(id_), L"CustomActivator"), L"{6f1f3c52-8f0e-4a7a-9f43-2f6a3e0b9c11}");

  // Registering again (every start does) replaces the values.
  ASSERT_TRUE(registerToastIdentity({"فانتور", id_, kGuid}));
  EXPECT_EQ(readString(identityKeyPath(id_), L"DisplayName"), L"فانتور");
}

// Covers both halves of the identity: three bad identifiers with a good GUID, then two bad GUIDs
// with a good identifier.
TEST_F(ToastRegistration, AMalformedIdentityIsDeclinedAndWritesNothing) {
  struct Case {
    const char* name;
    std::string id;
    std::string guid;
  } cases[] = {
      {"a path for an identifier", "com\\vantor", kGuid},
      {"blanks in the identifier", "com vantor", kGuid},
      {"no identifier", "", kGuid},
      {"a GUID in braces", id_, std::string("{") + kGuid + "}"},
      {"an upper-case GUID", id_, "6F1F3C52-8F0E-4A7A-9F43-2F6A3E0B9C11"},
  };
  // The user may already have identities registered, so the count is compared with this one and
  // not with zero.
  const DWORD before = registeredIdentities();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(registerToastIdentity({"Vantor", c.id, c.guid}));
    // Checked after each case, so the trace names the one that left a key behind.
    EXPECT_EQ(registeredIdentities(), before);
  }
}

}  // namespace
}  // namespace vantor::toasts

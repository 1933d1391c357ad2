/*
 * Checks that a window's dark title bar attribute follows the user's AppsUseLightTheme registry
 * value, at creation and when a colourisation message arrives. The fixture swaps the window
 * attribute function for a recorder, so the requests land in a list. Tests set the registry first,
 * then create or message a window, and compare what was recorded for its handle.
 */
#include "title_bar_theme.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "test_support.h"
#include "win32_window.h"

namespace vantor::windows {
namespace {

using testing::RemoveAppsUseLightTheme;
using testing::SetAppsUseLightThemeDword;
using testing::SetAppsUseLightThemeString;

struct AttributeCall {
  HWND window;
  DWORD attribute;
  BOOL value;
};

// The recorder is a plain function with no access to the fixture, so it finds the running test's
// list here. Null outside a test, when the recorder must not be called.
std::vector<AttributeCall>* g_calls = nullptr;

HRESULT WINAPI RecordAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
  EXPECT_EQ(size, sizeof(BOOL));
  g_calls->push_back({window, attribute, *static_cast<const BOOL*>(value)});
  return S_OK;
}

// Records what the window asks of the window manager, and puts the registry value back as it was.
class TitleBarTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = &calls_;
    previous_ = SetWindowAttributeFunctionForTesting(&RecordAttribute);
  }
  void TearDown() override {
    // Uninstall the recorder before clearing the pointer it dereferences.
    SetWindowAttributeFunctionForTesting(previous_);
    g_calls = nullptr;
    RemoveAppsUseLightTheme();
  }

  // The dark-mode values set on `window`, in order.
  std::vector<BOOL> DarkModeValues(HWND window) const {
    std::vector<BOOL> values;
    for (const auto& call : calls_) {
      // Checked before the window filter, so a different attribute on another window fails too.
      EXPECT_EQ(call.attribute, kImmersiveDarkModeAttribute);
      if (call.window == window) values.push_back(call.value);
    }
    return values;
  }

  std::vector<AttributeCall> calls_;
  SetWindowAttributeFunction previous_ = nullptr;
};

TEST_F(TitleBarTheme, FollowsTheSettingFromCreationOn) {
  struct Case {
    const char* name;
    std::function<void()> set;
    std::vector<BOOL> expected;
  };
  // The attribute is the inverse of the setting: 0 gives TRUE, 1 or 7 gives FALSE. An empty list
  // means no call at all, which differs from FALSE.
  const std::vector<Case> cases = {
      {"dark apps", [] { SetAppsUseLightThemeDword(0); }, {TRUE}},
      {"light apps", [] { SetAppsUseLightThemeDword(1); }, {FALSE}},
      {"any other number is light", [] { SetAppsUseLightThemeDword(7); }, {FALSE}},
      {"missing value leaves the title bar alone", [] { RemoveAppsUseLightTheme(); }, {}},
      {"a text value leaves the title bar alone", [] { SetAppsUseLightThemeString(L"0"); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    Win32Window window;
    ASSERT_TRUE(window.CreateNativeWindow(L"theme", {10, 10}, {320, 200}));
    EXPECT_EQ(DarkModeValues(window.GetHandle()), c.expected);
  }
}

TEST_F(TitleBarTheme, FollowsALaterSwitchThroughTheColourisationMessage) {
  SetAppsUseLightThemeDword(1);
  Win32Window window;
  ASSERT_TRUE(window.CreateNativeWindow(L"theme", {10, 10}, {320, 200}));
  HWND handle = window.GetHandle();
  EXPECT_EQ(DarkModeValues(handle), (std::vector<BOOL>{FALSE}));

  SetAppsUseLightThemeDword(0);
  // SendMessageW returns after the window procedure has run, so the result is recorded without
  // pumping messages.
  EXPECT_EQ(SendMessageW(handle, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 0);
  EXPECT_EQ(DarkModeValues(handle), (std::vector<BOOL>{FALSE, TRUE}));

  SetAppsUseLightThemeDword(1);
  SendMessageW(handle, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  EXPECT_EQ(DarkModeValues(handle), (std::vector<BOOL>{FALSE, TRUE, FALSE}));

  // Once the value is gone the title bar keeps its last look.
  RemoveAppsUseLightTheme();
  SendMessageW(handle, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  // An unchanged length shows that no call was made; a repeated FALSE would add a fourth entry.
  EXPECT_EQ(DarkModeValues(handle), (std::vector<BOOL>{FALSE, TRUE, FALSE}));
}

}  // namespace
}  // namespace vantor::windows

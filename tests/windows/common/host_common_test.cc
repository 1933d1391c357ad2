#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_common/dpi_scaling.h"
#include "host_common/title_bar_theme.h"
#include "host_common/utf16_to_utf8.h"

namespace vantor::host {
namespace {

struct DpiCase {
  unsigned int dpi;
  LogicalRect logical;
  LogicalRect expected;
};

TEST(DpiScaling, MainWindowRectangleAtCommonDpis) {
  const LogicalRect main_window{10, 10, 1280, 720};
  const std::vector<DpiCase> cases = {
      {96, main_window, {10, 10, 1280, 720}},
      {120, main_window, {12, 12, 1600, 900}},
      {144, main_window, {15, 15, 1920, 1080}},
      {168, main_window, {17, 17, 2240, 1260}},
      {192, main_window, {20, 20, 2560, 1440}},
      // Truncation goes towards zero, also for origins left of or above the primary monitor.
      {120, {-10, -11, 1, 3}, {-12, -13, 1, 3}},
      {168, {-10, 0, 0, 7}, {-17, 0, 0, 12}},
      // A failed DPI query (0) keeps the logical size instead of collapsing the window.
      {0, main_window, {10, 10, 1280, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("dpi " + std::to_string(c.dpi));
    EXPECT_EQ(ScaleLogicalRect(c.logical, c.dpi), c.expected);
  }
}

struct Utf16Case {
  const char* name;
  std::u16string text;
  std::string expected;
};

TEST(Utf16ToUtf8, ConvertsOrGivesEmptyText) {
  const std::vector<Utf16Case> cases = {
      {"empty", u"", ""},
      {"ascii", u"--verbose", "--verbose"},
      {"arabic", u"صيدلية", "\xD8\xB5\xD9\x8A\xD8\xAF\xD9\x84\xD9\x8A\xD8\xA9"},
      {"two and three byte forms", u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
      {"surrogate pair", u"a\U0001F48Ab", "a\xF0\x9F\x92\x8A" "b"},
      {"unpaired high surrogate at end", std::u16string(u"abc") + char16_t(0xD83D), ""},
      {"unpaired high surrogate before text", std::u16string(1, char16_t(0xD83D)) + u"x", ""},
      {"unpaired low surrogate", std::u16string(u"x") + char16_t(0xDC8A) + u"y", ""},
      {"reversed pair", std::u16string{char16_t(0xDC8A), char16_t(0xD83D)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.text.c_str()), c.expected);
  }
}

TEST(Utf16ToUtf8, NullGivesEmptyText) {
  EXPECT_EQ(Utf16ToUtf8(nullptr), "");
  EXPECT_EQ(BoundedUtf16Length(nullptr), 0u);
}

TEST(Utf16ToUtf8, StopsAtTerminatingZeroAndAtTheLimit) {
  const std::u16string with_zero = std::u16string(u"ab") + u'\0' + u"cd";
  EXPECT_EQ(Utf16ToUtf8(with_zero.c_str()), "ab");

  const std::u16string longer(kMaxConvertedUtf16Units + 100, u'x');
  EXPECT_EQ(BoundedUtf16Length(longer.c_str()), kMaxConvertedUtf16Units);
  EXPECT_EQ(Utf16ToUtf8(longer.c_str()), std::string(kMaxConvertedUtf16Units, 'x'));
  EXPECT_EQ(Utf16ToUtf8(longer.c_str(), longer.size()).size(), kMaxConvertedUtf16Units);

  const std::u16string exactly(kMaxConvertedUtf16Units, u'y');
  EXPECT_EQ(Utf16ToUtf8(exactly.c_str()).size(), kMaxConvertedUtf16Units);

  // The limit counts units, not characters: a pair cut in two by it leaves an unpaired
  // surrogate, and the whole text becomes empty.
  std::u16string cut(kMaxConvertedUtf16Units - 1, u'z');
  cut += u"\U0001F48A";
  EXPECT_EQ(Utf16ToUtf8(cut.c_str()), "");
  cut.erase(0, 1);  // now the pair ends exactly at the limit
  EXPECT_EQ(Utf16ToUtf8(cut.c_str()).size(), kMaxConvertedUtf16Units - 2 + 4);
}

TEST(TitleBarTheme, FollowsAppsUseLightTheme) {
  struct Case {
    std::optional<std::uint32_t> value;
    TitleBarTheme expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, TitleBarTheme::kUnchanged},
      {0u, TitleBarTheme::kDark},
      {1u, TitleBarTheme::kLight},
      {2u, TitleBarTheme::kLight},
      {0xFFFFFFFFu, TitleBarTheme::kLight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::to_string(*c.value) : "absent");
    EXPECT_EQ(TitleBarThemeFromAppsUseLightTheme(c.value), c.expected);
  }
}

}  // namespace
}  // namespace vantor::host

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_common/dpi_scaling.h"
#include "host_common/title_bar_theme.h"
#include "host_common/utf16_to_utf8.h"
#include "host_common/window_placement.h"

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

TEST(WindowPlacement, KeepsWhatFitsAndReducesAndMovesWhatDoesNot) {
  struct Case {
    const char* name;
    LogicalRect wanted;
    LogicalRect available;
    FrameMargins frame;
    LogicalRect expected;
  };
  const LogicalRect main_window{10, 10, 1280, 720};
  const std::vector<Case> cases = {
      {"fits a 1920 by 1080 screen", main_window, {0, 0, 1920, 1040}, {}, main_window},
      {"fits exactly", {0, 0, 1280, 720}, {0, 0, 1280, 720}, {}, {0, 0, 1280, 720}},
      // 1024 by 768: narrower than the window, tall enough for it.
      {"1024 by 768", main_window, {0, 0, 1024, 768}, {}, {0, 10, 1024, 720}},
      // 200 % on 1920 by 1080: 960 by 540 in the window's own pixels.
      {"960 by 540", main_window, {0, 0, 960, 540}, {}, {0, 0, 960, 540}},
      {"1366 by 768 with a task bar below", main_window, {0, 0, 1366, 728}, {}, {10, 8, 1280, 720}},
      // The size fits but not at the wanted origin: the window moves, its size stays.
      {"wide enough, not from x 10", main_window, {0, 0, 1285, 800}, {}, {5, 10, 1280, 720}},
      {"a dock on the left", main_window, {64, 0, 1856, 1080}, {}, {64, 10, 1280, 720}},
      {"a panel at the top", main_window, {0, 32, 1920, 1048}, {}, {10, 32, 1280, 720}},
      // A second screen left of and above the first: negative coordinates.
      {"a screen at negative coordinates",
       {-1000, -500, 1280, 720},
       {-1024, -768, 1024, 768},
       {},
       {-1024, -720, 1024, 720}},
      {"origin beyond the area", {3000, 2000, 800, 600}, {0, 0, 1024, 768}, {}, {224, 168, 800, 600}},
      // The frame must fit as well: the title bar above, the borders around.
      {"frame on a large screen", main_window, {0, 0, 1920, 1080}, {1, 30, 1, 1}, {10, 30, 1280, 720}},
      {"frame on 1024 by 768", main_window, {0, 0, 1024, 768}, {4, 30, 4, 4}, {4, 30, 1016, 720}},
      {"frame on 960 by 540", main_window, {0, 0, 960, 540}, {2, 20, 2, 2}, {2, 20, 956, 518}},
      // A screen without room says nothing usable: the wanted rectangle stays.
      {"empty area", main_window, {0, 0, 0, 0}, {}, main_window},
      {"area no larger than the frame", main_window, {0, 0, 100, 30}, {0, 30, 0, 0}, main_window},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LogicalRect placed = PlaceWindowInArea(c.wanted, c.available, c.frame);
    EXPECT_EQ(placed, c.expected) << placed.x << "," << placed.y << " " << placed.width << "x"
                                  << placed.height;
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

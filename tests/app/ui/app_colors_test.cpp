// The kit's palette: every colour meant for text and icons stands out from the grounds it is
// drawn on, in both themes (4.5:1, the bar that a screen's small text needs).
#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ui/app_colors.h"

namespace vantor {
namespace {

double luminance(const QColor& colour) {
  const auto channel = [](double value) {
    value /= 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(AppColorsTest, ContrastRatioOfKnownPairs) {
  EXPECT_NEAR(contrast(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(contrast(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
}

struct Pair {
  std::string what;
  std::function<QColor(const AppColors&)> text;
  std::function<QColor(const AppColors&)> ground;
};

TEST(AppColorsTest, TextColoursStandOutInBothThemes) {
  using C = const AppColors&;
  const std::vector<std::pair<std::string, std::function<QColor(C)>>> texts = {
      {"primaryTextColor", [](C c) { return c.primaryTextColor(); }},
      {"secondaryTextColor", [](C c) { return c.secondaryTextColor(); }},
      {"mutedTextColor", [](C c) { return c.mutedTextColor(); }},
      {"bodyText", [](C c) { return c.bodyText(); }},
      {"failureText", [](C c) { return c.failureText(); }},
      {"successText", [](C c) { return c.successText(); }},
      {"accentText", [](C c) { return c.accentText(); }},
      {"hintText", [](C c) { return c.hintText(); }},
  };
  const std::vector<std::pair<std::string, std::function<QColor(C)>>> grounds = {
      {"pageBackground", [](C c) { return c.pageBackground(); }},
      {"cardColor", [](C c) { return c.cardColor(); }},
      {"fieldFill", [](C c) { return c.fieldFill(); }},
  };
  std::vector<Pair> pairs;
  for (const auto& [textName, text] : texts)
    for (const auto& [groundName, ground] : grounds)
      pairs.push_back({textName + " on " + groundName, text, ground});
  // Text drawn on the fills.
  const auto white = [](C) { return QColor(Qt::white); };
  pairs.push_back(
      {"onPrimary on primary", [](C c) { return c.onPrimary(); }, [](C c) { return c.primary(); }});
  pairs.push_back(
      {"barPlainText on barPlain", [](C c) { return c.barPlainText(); }, [](C c) { return c.barPlain(); }});
  pairs.push_back({"white on success", white, [](C c) { return c.success(); }});
  pairs.push_back({"white on failure", white, [](C c) { return c.failure(); }});
  pairs.push_back({"white on notice", white, [](C c) { return c.notice(); }});
  pairs.push_back({"white on info", white, [](C c) { return c.info(); }});

  AppColors& colours = AppColors::instance();
  for (const bool dark : {false, true}) {
    colours.setDark(dark);
    for (const Pair& pair : pairs) {
      const QColor text = pair.text(colours), ground = pair.ground(colours);
      EXPECT_GE(contrast(text, ground), 4.5)
          << pair.what << (dark ? " (dark): " : " (light): ") << text.name().toStdString() << " on "
          << ground.name().toStdString();
    }
  }
  colours.setDark(false);
}

}  // namespace
}  // namespace vantor

// The audit's reading of a picture: the colour behind a text and whether the text shows there.
#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "screen_audit.h"

namespace vantor::e2e {
namespace {

// A picture of a text in `ink` on `ground`, as a window shows one; `area` is where the text item
// stands.
QImage picture(const QColor& ground, const QColor& ink, const QString& text, int pixelSize, QRect* area) {
  // RGB32 keeps each pixel as one QRgb, which is how sampleText reads the scan lines; auditWindow
  // converts its grab to the same format.
  QImage image(240, 80, QImage::Format_RGB32);
  image.fill(ground);
  QPainter painter(&image);
  // Smoothed edges leave blends of ink and ground in the picture, as real text does, so the
  // sampling has to tell these from the ground itself.
  painter.setRenderHint(QPainter::TextAntialiasing);
  QFont font;
  // The size is set in pixels, so the glyphs keep to the rectangle of pixelSize + 8 whatever the
  // screen's resolution.
  font.setPixelSize(pixelSize);
  painter.setFont(font);
  painter.setPen(ink);
  *area = QRect(20, 20, 200, pixelSize + 8);
  painter.drawText(*area, Qt::AlignCenter, text);
  return image;
}

TEST(ScreenAuditTest, TextOnAPlainGround) {
  struct Case {
    QColor ground, ink;
    int pixelSize;
  };
  const Case cases[] = {
      {QColor(0x172332), QColor(0xC62828), 14},  // the dark card's red that hardly shows
      {QColor(0xF6F9FD), QColor(0x1565C0), 13},
      {QColor(0xC25100), Qt::white, 15},
      {Qt::white, QColor(0x1A1C1E), 40},  // large glyphs cover much of their box
  };
  for (const Case& c : cases) {
    QRect area;
    const QImage image = picture(c.ground, c.ink, QStringLiteral("Aa Bb Cc 123 طلب"), c.pixelSize, &area);
    const TextSample sample = sampleText(image, area, c.ink, 1.0);
    EXPECT_TRUE(sample.seen) << c.ink.name().toStdString();
    // The ground is one flat fill, so the match is exact: edge blends scatter over many colours
    // and none of them outnumbers it.
    EXPECT_EQ(sample.background.rgb(), c.ground.rgb()) << c.ink.name().toStdString();
    // With an opaque ink and an opacity of 1 the mix gives back the ink unchanged, so both ratios
    // come from the same two colours.
    EXPECT_NEAR(contrastRatio(sample.foreground, sample.background), contrastRatio(c.ink, c.ground), 0.01);
  }
}

// The icon covers 32 × 32 = 1024 of the 1600 pixels, so a plain count would take it for the
// background. sampleText leaves out pixels within 24 of the declared colour, and the 576 pixels of
// the ground win.
TEST(ScreenAuditTest, AnIconThatFillsMostOfItsBox) {
  QImage image(40, 40, QImage::Format_RGB32);
  image.fill(QColor(0x172332));
  // The temporary painter is destroyed at the end of this statement, so painting is finished
  // before the image is sampled.
  QPainter(&image).fillRect(QRect(4, 4, 32, 32), QColor(0x2E7D32));
  const TextSample sample = sampleText(image, image.rect(), QColor(0x2E7D32), 1.0);
  EXPECT_EQ(sample.background.rgb(), QColor(0x172332).rgb());
  EXPECT_NEAR(contrastRatio(sample.foreground, sample.background), 3.1, 0.01);
}

// The picture holds the grey that half-opaque black gives on white, while sampleText is told the
// declared black and the opacity: 0 × 0.5 + 255 × 0.5 = 127.5, rounded to 128, which is 0x80.
TEST(ScreenAuditTest, TranslucentTextIsMixedWithItsGround) {
  QRect area;
  QColor ink(Qt::black);
  const QImage image = picture(Qt::white, QColor(0x80, 0x80, 0x80), QStringLiteral("Aa Bb"), 16, &area);
  const TextSample sample = sampleText(image, area, ink, 0.5);
  EXPECT_EQ(sample.foreground.rgb(), QColor(0x80, 0x80, 0x80).rgb());
}

// No single colour dominates a gradient, so sampleText first groups pixels by the top four bits of
// each channel, then takes the most frequent colour of the fullest group. Which one wins is left
// open here; the bound of 7 holds against white anywhere along the gradient.
TEST(ScreenAuditTest, TextOnAShadedGround) {
  QImage image(240, 80, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient shade(0, 0, 240, 0);
  shade.setColorAt(0, QColor(0x0D47A1));
  shade.setColorAt(1, QColor(0x004D40));
  painter.fillRect(image.rect(), shade);
  QFont font;
  font.setPixelSize(28);
  painter.setFont(font);
  painter.setPen(Qt::white);
  const QRect area(20, 20, 200, 36);
  painter.drawText(area, Qt::AlignCenter, QStringLiteral("Vantor"));
  painter.end();
  const TextSample sample = sampleText(image, area, Qt::white, 1.0);
  EXPECT_TRUE(sample.seen);
  EXPECT_GT(contrastRatio(sample.foreground, sample.background), 7.0);
}

// Every pixel lies within 24 of the declared colour, so no background candidate remains and the
// text is its own background. It must still count as seen, because measureText drops unseen texts
// without reporting them.
TEST(ScreenAuditTest, TextTheSameColourAsItsGroundFails) {
  QImage image(100, 30, QImage::Format_RGB32);
  image.fill(QColor(0x546E7A));
  const TextSample sample = sampleText(image, image.rect(), QColor(0x546E7A), 1.0);
  EXPECT_TRUE(sample.seen);
  EXPECT_NEAR(contrastRatio(sample.foreground, sample.background), 1.0, 1e-9);
}

// The bar and the declared colour differ by 168 in red, so a pixel must come within 168 × 35 / 100
// = 58 of the text's colour to count. The picture's one colour is 168 away.
TEST(ScreenAuditTest, TextUnderSomethingElseIsNotSeen) {
  QImage image(100, 30, QImage::Format_RGB32);
  image.fill(QColor(0xC25100));  // a message bar over a dark text
  const TextSample sample = sampleText(image, image.rect(), QColor(0x1A1C1E), 1.0);
  EXPECT_FALSE(sample.seen);
}

// A size of 20 tells the two limits apart: it is under 24 for regular text but over 18.66 for
// bold. The 24 itself already counts as large.
TEST(ScreenAuditTest, LargeTextNeedsLess) {
  EXPECT_EQ(requiredContrast(14, false), 4.5);
  EXPECT_EQ(requiredContrast(20, false), 4.5);
  EXPECT_EQ(requiredContrast(20, true), 3.0);
  EXPECT_EQ(requiredContrast(24, false), 3.0);
}

// A window of 300 by 200 built from `body` (QML inside a Window), audited as it shows.
QJsonObject auditScene(const QByteArray& body) {
  // Declared before the object so that it is destroyed after it: the window must not outlive its
  // engine.
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport QtQuick.Controls\n"
      "Window { width: 300; height: 200; visible: true\n" +
          body + "\n}",
      QUrl(QStringLiteral("scene.qml")));
  std::unique_ptr<QObject> object(component.create());
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  if (!window) {
    // Recorded here because the empty answer returned next has no faults, and would pass for a
    // clean scene in the cases that expect none.
    ADD_FAILURE() << component.errorString().toStdString();
    return {};
  }
  // Gives the events queued by showing the window their turn before its picture is taken.
  QCoreApplication::processEvents();
  return auditWindow(window, false);
}

QStringList faults(const QJsonObject& audit) {
  QStringList found;
  for (const auto& entry : audit["layout"].toArray()) found << entry.toObject()["fault"].toString();
  return found;
}

TEST(ScreenAuditTest, EveryActionCanBeReached) {
  struct Case {
    const char* name;
    QByteArray body;
    QString fault;  // empty: none
  };
  // The view fills the 300 by 200 window and scrolls over a height of 600: a button at y 500 is
  // out of sight but can be scrolled to, one at y 700 cannot. The brace stays open for each case
  // to add its content and close.
  const QByteArray flick = "Flickable { anchors.fill: parent; clip: true; contentHeight: 600\n";
  const Case cases[] = {
      {"inside the window", "Button { x: 10; y: 10; text: 'ok' }", ""},
      {"below the window", "Button { x: 10; y: 190; text: 'ok' }", "an action outside the window"},
      {"right of the window", "Button { x: 250; y: 10; width: 100; text: 'ok' }",
       "an action outside the window"},
      {"below the fold of a view with a scroll bar",
       flick + "ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }\n"
               "Button { y: 500; text: 'ok' } }",
       ""},
      {"below the fold of a view without a scroll bar", flick + "Button { y: 500; text: 'ok' } }",
       "an action out of sight in a view without a scroll bar"},
      {"beyond what the view scrolls to",
       flick + "ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }\n"
               "Button { y: 700; text: 'ok' } }",
       "an action outside what its view scrolls to"},
      {"a view that runs off the window",
       "Flickable { y: 150; width: 300; height: 200; contentHeight: 100\n"
       "Button { y: 80; text: 'ok' } }",
       "an action outside the window"},
      {"cut off by a clipping item",
       "Item { width: 100; height: 30; clip: true\n Button { y: 40; text: 'ok' } }",
       "an action cut off by what holds it"},
      {"a disabled one does not count", "Button { y: 190; enabled: false; text: 'ok' }", ""},
      // A long text in a field of a few lines: it scrolls inside the field.
      {"a long text with the scroll bar showing",
       "ScrollView { width: 200; height: 80; ScrollBar.vertical.policy: ScrollBar.AlwaysOn\n"
       " TextArea { text: 'a\\nb\\nc\\nd\\ne\\nf\\ng\\nh\\ni\\nj' } }",
       ""},
      {"a long text without a scroll bar",
       "ScrollView { width: 200; height: 80; ScrollBar.vertical.policy: ScrollBar.AlwaysOff\n"
       " TextArea { text: 'a\\nb\\nc\\nd\\ne\\nf\\ng\\nh\\ni\\nj' } }",
       "an action out of sight in a view without a scroll bar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole list is compared below, so a second fault in a scene, or one fault reported twice,
    // fails the case too.
    const QStringList found = faults(auditScene(c.body));
    if (c.fault.isEmpty())
      EXPECT_TRUE(found.isEmpty()) << found.join("; ").toStdString();
    else
      EXPECT_EQ(found, QStringList{c.fault});
  }
}

TEST(ScreenAuditTest, AnOpenDropDownsEntriesFollowTheReadingDirection) {
  // The direction belongs to the whole application, and auditWindow reads it from there, so it
  // must be set before the scenes are audited and put back at the end.
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  const QByteArray list =
      "Popup { visible: true; width: 200; height: 120\n"
      " contentItem: ListView { model: ['بغداد', 'البصرة']; delegate: ItemDelegate {\n"
      "  width: ListView.view.width; text: modelData; contentItem: Text { text: modelData; color: 'black';\n"
      "  horizontalAlignment: %1 } } } }";
  const QStringList left = faults(auditScene(QString::fromUtf8(list).arg("Text.AlignLeft").toUtf8()));
  // One fault for each of the two model entries. Counting this message alone leaves other layout
  // faults out of the comparison.
  EXPECT_EQ(left.count("a list entry that starts at the left in a right-to-left window"), 2)
      << left.join("; ").toStdString();
  const QStringList right = faults(auditScene(QString::fromUtf8(list).arg("Text.AlignRight").toUtf8()));
  EXPECT_TRUE(right.isEmpty()) << right.join("; ").toStdString();
  // The checks above are EXPECT, not ASSERT, so a mismatch does not leave the test before this
  // reset and turn the later ones right-to-left.
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

// Both popups have the same z, so their order in the overlay decides. The sheet opens last, once
// the window is complete, is visited first, and being modal ends the walk.
TEST(ScreenAuditTest, OnlyTheTopmostOfTwoModalPopupsIsMeasured) {
  // A sheet opened over a dialog veils the dialog: the dialog's faint text is not looked at.
  const QJsonObject audit = auditScene(
      "Popup { visible: true; modal: true; width: 200; height: 100\n"
      " background: Rectangle { color: 'white' } Text { text: 'below'; color: '#EEEEEE' } }\n"
      "Popup { id: sheet; modal: true; y: 120; width: 200; height: 60\n"
      " background: Rectangle { color: 'white' } Text { text: 'top'; color: 'black' } }\n"
      "Component.onCompleted: sheet.open()");
  EXPECT_TRUE(audit["failures"].toArray().isEmpty()) << QJsonDocument(audit).toJson().toStdString();
  // An audit that looked at nothing would have no failures either; the count shows that one text
  // was really measured.
  EXPECT_EQ(audit["measured"].toInt(), 1);
}

// This popup is not modal, so the walk goes on to the page after it. The red text lies under the
// white rectangle: no pixel comes near its colour, so it is neither measured nor reported.
TEST(ScreenAuditTest, TextsOfAnOpenDropDownAreMeasured) {
  // White entries on a white list: the popup is looked at, and the page beside it as well.
  const QJsonObject audit = auditScene(
      "Text { x: 220; y: 10; text: 'hidden'; color: 'red' }\n"
      "Rectangle { anchors.fill: parent; color: 'white' }\n"
      "Text { x: 220; y: 180; text: 'page'; color: 'black' }\n"
      "Popup { visible: true; width: 200; height: 120; background: Rectangle { color: 'white' }\n"
      " contentItem: Column { Text { text: 'بغداد'; color: 'white' } Text { text: 'البصرة'; color: '#202020' "
      "} } }");
  QStringList failing;
  for (const auto& entry : audit["failures"].toArray()) failing << entry.toObject()["text"].toString();
  EXPECT_EQ(failing, QStringList{QStringLiteral("بغداد")});
  // The two entries and the page's text; the white entry counts because text in its ground's own
  // colour is still seen.
  EXPECT_GE(audit["measured"].toInt(), 3);
}

}  // namespace
}  // namespace vantor::e2e

int main(int argc, char** argv) {
  // Both variables must be set before the application object exists, since it loads the platform
  // plugin as it is constructed. They let the tests draw windows without a display or a graphics
  // card.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  // Fonts and windows need this object, so it is created before the tests run and lives until they
  // end. It also takes Qt's own arguments out of argv before GoogleTest reads the rest.
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

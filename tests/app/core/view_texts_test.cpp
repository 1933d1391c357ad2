// The views' fixed texts follow the language: a change re-evaluates every qsTr binding.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include "core/vantor_app.h"
#include "core/view_texts.h"

namespace vantor {
namespace {

TEST(ViewTexts, FollowTheLanguageInForce) {
  VantorApp::instance().assignLanguageCode(QStringLiteral("ar"));
  QQmlEngine engine;
  installViewTexts(engine);
  QQmlComponent component(&engine);
  component.setData(R"(
      import QtQml
      QtObject {
          property string known: qsTr("العربية")
          property string composed: qsTr("تواصل") + " 2"
          property string unknown: qsTr("نص ليس في الجدول")
      })",
                    QUrl());
  std::unique_ptr<QObject> object(component.create());
  ASSERT_TRUE(object) << component.errorString().toStdString();
  EXPECT_EQ(object->property("known").toString(), QStringLiteral("العربية"));

  VantorApp::instance().assignLanguageCode(QStringLiteral("ku"));
  EXPECT_EQ(object->property("known").toString(), QStringLiteral("عەرەبی"));
  EXPECT_EQ(object->property("composed").toString(), QStringLiteral("پەیوەندی 2"));
  // A text without an entry stays as it is written.
  EXPECT_EQ(object->property("unknown").toString(), QStringLiteral("نص ليس في الجدول"));
  // The toolkit stays Arabic and right to left under Kurdish texts.
  EXPECT_EQ(QLocale().name().left(2), QStringLiteral("ar"));

  VantorApp::instance().assignLanguageCode(QStringLiteral("ar"));
  EXPECT_EQ(object->property("known").toString(), QStringLiteral("العربية"));
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

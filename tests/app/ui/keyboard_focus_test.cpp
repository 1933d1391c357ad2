// The keyboard's way through a window: Tab in the order a list's rows stand on screen (not the
// order they were made in), round inside an open modal dialog, the focused item scrolled into
// view, Enter in a dialog's field pressing its main button once, and the focus mark shown only
// while the keyboard was used last.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include "ui/keyboard_focus.h"

namespace vantor {
namespace {

constexpr char kWindow[] = R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 400; height: 320
    property int sent: 0
    property alias popup: popup
    function add(name) { rows.append({ name: name }) }
    function addFirst(name) { rows.insert(0, { name: name }) }
    Button { objectName: "before"; width: 100; height: 30 }
    ListView {
        objectName: "list"
        y: 40; width: 400; height: 130
        model: ListModel { id: rows }
        delegate: Button { objectName: "row_" + name; width: 400; height: 40; text: name }
    }
    Flickable {
        objectName: "form"
        y: 180; width: 400; height: 100
        clip: true
        contentHeight: fields.height
        Column {
            id: fields
            Repeater { model: 6; TextField { objectName: "field" + index; width: 400; height: 40 } }
        }
    }
    Popup {
        id: popup
        modal: true
        focus: true
        width: 300; height: 200
        Column {
            TextField { objectName: "popupField"; width: 200 }
            Button { objectName: "popupCancel"; text: "cancel" }
            Button { objectName: "popupSend"; text: "send"; highlighted: true; onClicked: ++sent }
        }
    }
}
)";

// The item with this object name in the window's item tree (popups included).
QQuickItem* named(QQuickItem* at, const QString& name) {
  if (at->objectName() == name) return at;
  for (QQuickItem* child : at->childItems()) {
    if (QQuickItem* found = named(child, name)) return found;
  }
  return nullptr;
}

QQuickItem* named(QQuickView& view, const QString& name) {
  QQuickItem* found = named(view.contentItem(), name);
  EXPECT_TRUE(found) << name.toStdString();
  return found;
}

std::string nameOf(QQuickItem* item) { return item ? item->objectName().toStdString() : "(none)"; }

class KeyboardFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(400, 320);
    QQmlComponent component(view.engine());
    component.setData(kWindow, QUrl::fromLocalFile(QStringLiteral("/keyboard_focus_test/window.qml")));
    auto* root = qobject_cast<QQuickItem*>(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    view.setContent(QUrl(), &component, root);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    keys.watch(&view);
  }

  QObject* popup() { return view.rootObject()->property("popup").value<QObject*>(); }

  QQuickView view;
  KeyboardFocus keys;
};

TEST_F(KeyboardFocusTest, TabFollowsTheRowsAsTheyStandNotAsTheyWereMade) {
  QObject* root = view.rootObject();
  QMetaObject::invokeMethod(root, "add", Q_ARG(QVariant, QStringLiteral("b")));
  QMetaObject::invokeMethod(root, "add", Q_ARG(QVariant, QStringLiteral("c")));
  QTest::qWait(50);
  // A row that arrives at the top is made last.
  QMetaObject::invokeMethod(root, "addFirst", Q_ARG(QVariant, QStringLiteral("a")));
  QTest::qWait(50);

  named(view, "before")->forceActiveFocus();
  QStringList visited;
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(&view, Qt::Key_Tab);
    visited << QString::fromStdString(nameOf(view.activeFocusItem()));
  }
  EXPECT_EQ(visited.join(' ').toStdString(), "row_a row_b row_c");
  // And back.
  QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(nameOf(view.activeFocusItem()), "row_b");
}

TEST_F(KeyboardFocusTest, AFieldBelowTheFoldIsScrolledIntoViewWhenTabReachesIt) {
  auto* form = named(view, "form");
  named(view, "field1")->forceActiveFocus();
  QTest::keyClick(&view, Qt::Key_Tab);
  QTest::keyClick(&view, Qt::Key_Tab);
  QTest::keyClick(&view, Qt::Key_Tab);
  QQuickItem* focused = view.activeFocusItem();
  ASSERT_EQ(nameOf(focused), "field4");
  const QRectF shown = focused->mapRectToItem(form, focused->boundingRect());
  EXPECT_GT(form->property("contentY").toReal(), 0);
  EXPECT_GE(shown.top(), 0);
  EXPECT_LE(shown.bottom(), form->height());
  // Back up: the first field shows again.
  for (int i = 0; i < 4; ++i) QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
  focused = view.activeFocusItem();
  ASSERT_EQ(nameOf(focused), "field0");
  EXPECT_GE(focused->mapRectToItem(form, focused->boundingRect()).top(), 0);
}

TEST_F(KeyboardFocusTest, AnOpenModalDialogKeepsTabInsideAndEnterPressesItsMainButtonOnce) {
  QMetaObject::invokeMethod(popup(), "open");
  for (int i = 0; i < 100 && !popup()->property("opened").toBool(); ++i) QTest::qWait(20);
  ASSERT_TRUE(popup()->property("opened").toBool());
  auto* scope = KeyboardFocus::topModalPopup(&view);
  ASSERT_TRUE(scope);
  keys.focusFirstIn(scope);
  EXPECT_EQ(nameOf(view.activeFocusItem()), "popupField");

  QStringList visited;
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(&view, Qt::Key_Tab);
    visited << QString::fromStdString(nameOf(view.activeFocusItem()));
  }
  EXPECT_EQ(visited.join(' ').toStdString(), "popupCancel popupSend popupField popupCancel");

  // In the field, Enter does what the main button does, once (the field's own Enter goes by).
  named(view, "popupField")->forceActiveFocus();
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_EQ(view.rootObject()->property("sent").toInt(), 1);
  // On another button, Enter presses that button instead.
  named(view, "popupCancel")->forceActiveFocus();
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_EQ(view.rootObject()->property("sent").toInt(), 1);
  // Shift+Enter is no submission.
  named(view, "popupField")->forceActiveFocus();
  QTest::keyClick(&view, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(view.rootObject()->property("sent").toInt(), 1);
}

TEST_F(KeyboardFocusTest, TheMarkShowsAfterAKeyAndGoesWithAClick) {
  named(view, "before")->forceActiveFocus();
  EXPECT_FALSE(keys.markVisible());
  QTest::keyClick(&view, Qt::Key_Tab);
  QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(nameOf(view.activeFocusItem()), "before");
  EXPECT_TRUE(keys.markVisible());
  // Around the button, a little outside it.
  const QRectF button = named(view, "before")->mapRectToScene(named(view, "before")->boundingRect());
  EXPECT_TRUE(keys.markRect().contains(button));
  EXPECT_GT(keys.markRect().width(), button.width());

  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(390, 310));
  EXPECT_FALSE(keys.markVisible());
  // A text field shows its own focus: no mark there.
  QTest::keyClick(&view, Qt::Key_Tab);
  named(view, "field0")->forceActiveFocus();
  EXPECT_FALSE(keys.markVisible());
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

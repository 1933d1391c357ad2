import QtQuick
import QtQuick.Controls
import Vantor.Ui

// The window's pages, as the kit's navigation holds them.
StackView {
    id: stack
    objectName: "navigation"
    property bool fadeNext: false

    Connections {
        target: Kit.navigation
        function onPushRequested(page, properties) { stack.push(page, properties) }
        function onPopRequested() { stack.pop() }
        function onReplaceAllRequested(page, properties, fadeIn) {
            stack.fadeNext = fadeIn
            stack.replace(null, page, properties)
        }
    }

    // A page that comes to the top has the focus in its first field, or else on itself, from
    // where Tab goes on to its first control.
    function focusPage() { if (!busy && currentItem) KeyboardFocus.focusFirstFieldIn(currentItem) }
    onBusyChanged: focusPage()
    onCurrentItemChanged: Qt.callLater(focusPage)

    replaceEnter: Transition {
        NumberAnimation { property: "opacity"; from: stack.fadeNext ? 0 : 1; to: 1; duration: stack.fadeNext ? 350 : 0 }
    }
    // The page below stays in place while the next one fades in over it.
    replaceExit: Transition {
        PauseAnimation { duration: stack.fadeNext ? 350 : 0 }
    }
}

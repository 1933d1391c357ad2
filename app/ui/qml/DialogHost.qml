import QtQuick
import QtQuick.Controls
import Vantor.Ui

// Shows the dialogs that states open through the kit and hands back their answers. Each dialog
// component has a `done(var answer)` signal; closing it any other way answers nothing.
Item {
    id: host
    property var shown: ({})

    Connections {
        target: Kit.dialogs
        function onOpened(id, component, properties) {
            const made = Qt.createComponent(component)
            if (made.status !== Component.Ready) {
                console.warn("dialog", component, "cannot be made:", made.errorString())
                Kit.dialogs.answer(id, undefined)
                return
            }
            const dialog = made.createObject(host.Window.window ? host.Window.window.contentItem : host, properties)
            host.shown[id] = dialog
            dialog.done.connect(answer => Kit.dialogs.answer(id, answer))
            dialog.closed.connect(() => Qt.callLater(() => Kit.dialogs.answer(id, undefined)))
            dialog.open()
        }
        function onClosed(id) {
            const dialog = host.shown[id]
            if (!dialog) return
            delete host.shown[id]
            dialog.close()
            dialog.destroy(1000)
        }
    }
}

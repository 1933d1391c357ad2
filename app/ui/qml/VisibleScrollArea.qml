import QtQuick
import QtQuick.Controls

// Hosts the scrolling view that its builder makes (a component whose root is a Flickable, such as
// a list) and binds a scroll bar that always shows to that same view.
Item {
    id: area
    property Component builder
    readonly property Flickable view: loader.item

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: area.builder
        onLoaded: item.ScrollBar.vertical = scrollBar.createObject(item)
    }

    Component {
        id: scrollBar
        VisibleScrollBar {}
    }
}

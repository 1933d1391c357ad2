import QtQuick

// Put inside a Material button: Material paints the button's colour through a shadow shader,
// which the software scene graph cannot run, so there the button would lose its colour (and a
// highlighted button its white text's ground). On that scene graph the colour is painted plainly,
// without the shadow.
Item {
    id: colour
    readonly property Item button: parent
    visible: false
    Binding {
        target: colour.button ? colour.button.background : null
        property: "layer.enabled"
        value: false
        when: colour.button !== null && colour.GraphicsInfo.api === GraphicsInfo.Software
    }
}

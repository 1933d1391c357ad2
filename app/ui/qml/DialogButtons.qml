import QtQuick
import QtQuick.Controls

// The buttons at the foot of an AppDialog: in the reading direction (a dialog lives in the
// window's overlay, outside the pages' mirrored layout), their outer edges in line with the
// dialog's content, 24 pixels in from its sides.
DialogButtonBox {
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    leftPadding: 24
    rightPadding: 24
    bottomPadding: 12
}

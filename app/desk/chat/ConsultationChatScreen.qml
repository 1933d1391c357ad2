import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// The private chat of one consultation.
Page {
    id: page
    objectName: "consultationChatScreen"
    required property string consultationId
    required property string role
    // The page's `title` is the app bar's title.
    background: Rectangle { color: AppColors.pageBackground }

    ConsultationChatScreenState {
        id: chat
        consultationId: page.consultationId
        role: page.role
    }

    readonly property bool chatShown: chat.page === ConsultationChatScreenState.Chat
    // A message bar stands above the composer and the picked image, never over them.
    readonly property real messageBarClearance: (composer.visible ? composer.height : 0)
                                                + (pickedImagePreview.visible ? pickedImagePreview.height : 0)

    // Enter in the message field sends it, as the send button does (the state ignores a send
    // while one is going); with Shift it starts a new line.
    function enterInMessage(event) {
        if (event.modifiers & Qt.ShiftModifier) {
            messageField.remove(messageField.selectionStart, messageField.selectionEnd)
            messageField.insert(messageField.cursorPosition, "\n")
        } else {
            chat.send()
        }
        event.accepted = true
    }

    header: ToolBar {
        Material.background: AppColors.cardColor
        Material.foreground: AppColors.bodyText
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                contentItem: MaterialIcon { name: "arrow_forward"; color: AppColors.bodyText }
                onClicked: Kit.navigation.pop()
            }
            Label {
                Layout.fillWidth: true
                visible: page.chatShown
                text: page.title
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.bold: true
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            ToolButton {
                objectName: "endConsultationButton"
                visible: page.chatShown && chat.active
                enabled: !chat.ending
                contentItem: MaterialIcon { name: "done"; color: AppColors.bodyText }
                ToolTip.visible: hovered
                ToolTip.text: qsTr("إنهاء الاستشارة")
                onClicked: chat.endConsultation()
            }
        }
    }

    // The consultation could not be read, or has not come yet.
    Label {
        objectName: "chatFailure"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        visible: chat.page === ConsultationChatScreenState.Failed
        text: qsTr("تعذر تحميل المحادثة حالياً.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 16
        color: AppColors.secondaryTextColor
    }
    BusyIndicator {
        anchors.centerIn: parent
        visible: chat.page === ConsultationChatScreenState.Loading
    }

    // The chat is not current while its streams are away; the messages it had stay below.
    StaleNotice {
        id: staleNotice
        objectName: "chatStale"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
        z: 1
        active: chat.stale
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: staleNotice.visible ? staleNotice.height + 12 : 0
        visible: page.chatShown
        spacing: 0

        // The messages.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "messagesNote"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 520)
                visible: chat.messagesContent === ConsultationChatScreenState.Failed
                         || chat.messagesContent === ConsultationChatScreenState.Empty
                text: chat.messagesContent === ConsultationChatScreenState.Failed
                      ? qsTr("تعذر تحميل المحادثة حالياً.")
                      : qsTr("ابدأ المحادثة بإرسال رسالة أو صورة.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 16
                color: AppColors.secondaryTextColor
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: chat.messagesContent === ConsultationChatScreenState.Loading
            }
            VisibleScrollArea {
                anchors.fill: parent
                visible: chat.messagesContent === ConsultationChatScreenState.List
                builder: AppListView {
                    objectName: "messageList"
                    model: chat.messages
                    topMargin: 12
                    bottomMargin: 12
                    // Bubbles are made as they come into view, so that images are asked for only
                    // when they are about to be seen.
                    cacheBuffer: 0
                    delegate: MessageBubble { width: ListView.view.width }
                }
            }
        }

        // The picked image, before it is sent.
        Pane {
            id: pickedImagePreview
            objectName: "pickedImagePreview"
            Layout.fillWidth: true
            visible: page.chatShown && chat.active && chat.hasPickedImage
            padding: 8
            leftPadding: 16
            rightPadding: 16
            background: Rectangle { color: AppColors.cardColor; border.color: AppColors.cardBorder }
            RowLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 12
                RoundedImage {
                    Layout.preferredWidth: 58
                    Layout.preferredHeight: 58
                    radius: 8
                    source: chat.pickedImagePreview
                    sourceSize.width: 116
                }
                Label {
                    Layout.fillWidth: true
                    text: qsTr("معاينة الصورة قبل الإرسال")
                    textFormat: Text.PlainText
                    color: AppColors.primaryTextColor
                    horizontalAlignment: Text.AlignLeft
                }
                ToolButton {
                    objectName: "discardImageButton"
                    contentItem: MaterialIcon { name: "close"; color: AppColors.bodyText }
                    onClicked: chat.discardPickedImage()
                }
            }
        }

        // The composer.
        Pane {
            id: composer
            objectName: "composer"
            Layout.fillWidth: true
            visible: page.chatShown && chat.active
            padding: 8
            background: Rectangle { color: AppColors.cardColor; border.color: AppColors.cardBorder }
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 4
                // Near and over the server's limit: how long the text is, and why a send was refused.
                RowLayout {
                    objectName: "composerLimit"
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    visible: chat.counterText !== "" || chat.sendRefusal !== ""
                    spacing: 8
                    Label {
                        objectName: "sendRefusal"
                        Layout.fillWidth: true
                        text: chat.sendRefusal
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: AppColors.failureText
                        font.pixelSize: 13
                        font.bold: true
                        horizontalAlignment: Text.AlignLeft
                    }
                    Label {
                        objectName: "draftCounter"
                        text: chat.counterText
                        textFormat: Text.PlainText
                        color: chat.overLimit ? AppColors.failureText : AppColors.secondaryTextColor
                        font.pixelSize: 13
                        font.bold: chat.overLimit
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    ToolButton {
                        objectName: "imageButton"
                        Layout.alignment: Qt.AlignBottom
                        enabled: !chat.sending && !chat.picking
                        contentItem: MaterialIcon {
                            name: "add_photo_alternate"
                            color: parent.enabled ? AppColors.primary : AppColors.mutedTextColor
                        }
                        onClicked: sourceSheet.open()
                    }
                    ScrollView {
                        id: field
                        Layout.fillWidth: true
                        // From one line up to four, then it scrolls, with its scroll bar showing.
                        Layout.preferredHeight: Math.min(messageField.implicitHeight, 4 * messageField.font.pixelSize * 1.9 + 24)
                        ScrollBar.vertical: VisibleScrollBar {
                            parent: field
                            x: field.mirrored ? 0 : field.width - width
                            y: field.topPadding
                            height: field.availableHeight
                        }
                        TextArea {
                            id: messageField
                            objectName: "messageField"
                            placeholderText: qsTr("اكتب رسالة")
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            // At the reading start whatever the message begins with.
                            horizontalAlignment: TextEdit.AlignLeft
                            placeholderTextColor: AppColors.hintText
                            text: chat.draft
                            onTextChanged: if (text !== chat.draft) chat.draft = text
                            // Enter sends, as the send button does; Shift+Enter starts a new line.
                            Keys.onReturnPressed: event => page.enterInMessage(event)
                            Keys.onEnterPressed: event => page.enterInMessage(event)
                            background: Rectangle {
                                radius: 10
                                color: AppColors.fieldFill
                                border.width: messageField.activeFocus ? 2 : 1
                                border.color: messageField.activeFocus ? AppColors.primary : AppColors.cardBorder
                            }
                            leftPadding: 12
                            rightPadding: 12
                        }
                    }
                    RoundButton {
                        objectName: "sendButton"
                        Layout.alignment: Qt.AlignBottom
                        highlighted: true
                        SoftwareSceneColour {}
                        enabled: !chat.sending
                        Material.background: AppColors.primary
                        onClicked: chat.send()
                        contentItem: Item {
                            implicitWidth: 24
                            implicitHeight: 24
                            MaterialIcon {
                                anchors.centerIn: parent
                                visible: !chat.sending
                                name: "send"
                                color: AppColors.onPrimary
                                // The arrow points along the line: to the left in a right-to-left layout.
                                transform: Scale { xScale: -1; origin.x: 12 }
                            }
                            BusyIndicator {
                                anchors.centerIn: parent
                                visible: chat.sending
                                running: visible
                                width: 24
                                height: 24
                                Material.accent: AppColors.onPrimary
                            }
                        }
                    }
                }
            }
        }

        // The ended form.
        Pane {
            objectName: "endedBanner"
            Layout.fillWidth: true
            Layout.margins: 12
            visible: page.chatShown && !chat.active
            padding: 14
            background: Rectangle {
                radius: 12
                color: (AppColors.dark ? "#22303F" : "#ECEFF1")
                border.color: AppColors.cardBorder
            }
            RowLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 10
                Item { Layout.fillWidth: true }
                MaterialIcon { name: "info"; size: 22; color: AppColors.secondaryTextColor }
                Label {
                    objectName: "endedText"
                    Layout.maximumWidth: parent.width - 40
                    text: chat.endedText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.bold: true
                    color: AppColors.primaryTextColor
                    horizontalAlignment: Text.AlignHCenter
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    // Where the picture comes from.
    Drawer {
        id: sourceSheet
        edge: Qt.BottomEdge
        width: page.width
        Material.theme: AppColors.dark ? Material.Dark : Material.Light
        Material.background: AppColors.cardColor
        Material.foreground: AppColors.bodyText
        font.family: "Cairo"
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }
        // It opens with the focus on its first row, where Escape closes it.
        focus: true
        onOpened: KeyboardFocus.focusFirstIn(contentItem.parent)
        ColumnLayout {
            width: parent.width
            spacing: 0
            // The sheet lives in the window's overlay, outside the page's mirrored layout.
            LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
            LayoutMirroring.childrenInherit: true
            SheetRow {
                objectName: "cameraSource"
                iconName: "photo_camera"
                label: qsTr("الكاميرا")
                onClicked: {
                    sourceSheet.close()
                    chat.pickImage(ConsultationChatScreenState.Camera)
                }
            }
            SheetRow {
                objectName: "gallerySource"
                iconName: "photo_library"
                label: qsTr("الاستوديو")
                onClicked: {
                    sourceSheet.close()
                    chat.pickImage(ConsultationChatScreenState.Gallery)
                }
            }
            Item { Layout.preferredHeight: 8 }
        }
    }

    component SheetRow: ItemDelegate {
        id: row
        property string iconName
        property string label
        Layout.fillWidth: true
        padding: 16
        focusPolicy: Qt.StrongFocus
        contentItem: RowLayout {
            spacing: 16
            MaterialIcon { name: row.iconName; color: AppColors.bodyText }
            Label {
                Layout.fillWidth: true
                text: row.label
                textFormat: Text.PlainText
                font.pixelSize: 16
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}

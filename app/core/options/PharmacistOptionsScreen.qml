import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Core
import Vantor.Account

// The pharmacist's options: profile, image, duty, theme, delivery, contact, the service's pages,
// and logout. Pushed by the dashboard with its profile map, this device's duty state and itself
// as the logout hooks.
Page {
    id: page
    objectName: "pharmacistOptionsScreen"
    required property var profile
    required property bool deviceOnDuty
    property QtObject logoutHooks: null

    background: null

    PharmacistOptionsScreenState {
        id: options
        initialProfile: page.profile
        initialIsOnDuty: page.deviceOnDuty
        logoutHooks: page.logoutHooks
    }

    // The system's back: the same way back as the button.
    Shortcut {
        sequences: [StandardKey.Back]
        onActivated: options.goBack()
    }

    header: ToolBar {
        Material.background: AppColors.cardColor
        Material.foreground: AppColors.bodyText
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                enabled: !options.loggingOut
                contentItem: MaterialIcon { name: "arrow_forward"; color: AppColors.bodyText }
                onClicked: options.goBack()
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("خيارات الصيدلي")
                font.pixelSize: 20
                font.bold: true
                color: AppColors.bodyText
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
        }
    }

    // A card of the list.
    component Card: Pane {
        Layout.fillWidth: true
        padding: 16
        background: Rectangle {
            color: AppColors.cardColor
            radius: 16
            border.width: 1
            border.color: AppColors.cardBorder
        }
    }

    // A small text button with an icon.
    component SmallButton: Button {
        id: small
        property string glyph
        property color tint: AppColors.primary
        flat: true
        padding: 6
        topInset: 0
        bottomInset: 0
        implicitHeight: 34
        contentItem: RowLayout {
            spacing: 4
            MaterialIcon { name: small.glyph; size: 18; color: small.enabled ? small.tint : AppColors.mutedTextColor }
            Label {
                text: small.text
                color: small.enabled ? small.tint : AppColors.mutedTextColor
                font.bold: true
                font.pixelSize: 14
                textFormat: Text.PlainText
            }
        }
    }

    // A row of the lower list: an icon, a title (and subtitle), and an icon at the end.
    component Tile: ItemDelegate {
        id: tile
        property string glyph
        property string trailing
        property string subtitle
        property color tint: AppColors.bodyText
        property color iconTint: AppColors.primary
        Layout.fillWidth: true
        padding: 14
        // Reached by Tab as well (a row of a list takes no focus of its own).
        focusPolicy: Qt.StrongFocus
        background: Rectangle {
            color: tile.down ? AppColors.fieldFill : AppColors.cardColor
            radius: 14
            border.width: 1
            border.color: AppColors.cardBorder
        }
        contentItem: RowLayout {
            spacing: 14
            MaterialIcon { name: tile.glyph; color: tile.iconTint; size: 24 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    Layout.fillWidth: true
                    text: tile.text
                    color: tile.tint
                    font.bold: true
                    font.pixelSize: 16
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                Label {
                    Layout.fillWidth: true
                    visible: tile.subtitle.length > 0
                    text: tile.subtitle
                    color: AppColors.secondaryTextColor
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }
            MaterialIcon {
                visible: tile.trailing.length > 0
                name: tile.trailing
                color: AppColors.mutedTextColor
                size: 20
            }
        }
    }

    VisibleScrollArea {
        anchors.fill: parent
        builder: Flickable {
            id: list
            clip: true
            contentWidth: width
            contentHeight: column.implicitHeight + 48
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick

            ColumnLayout {
                id: column
                width: Math.min(list.width - 48, 760)
                x: (list.width - width) / 2
                y: 24
                spacing: 12

                // 1. The profile card.
                Card {
                    RowLayout {
                        anchors.fill: parent
                        spacing: 16
                        PharmacyBrandAvatar {
                            Layout.alignment: Qt.AlignTop
                            imageUrl: options.pharmacyImageUrl
                            radius: 30
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Label {
                                objectName: "pharmacyNameLabel"
                                Layout.fillWidth: true
                                text: options.pharmacyName
                                // The name alone, isolated, sets no direction: it starts the line.
                                horizontalAlignment: Text.AlignLeft
                                font.pixelSize: 18
                                font.bold: true
                                color: AppColors.primaryTextColor
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                MaterialIcon { name: "badge"; size: 18; color: AppColors.secondaryTextColor }
                                Label {
                                    Layout.fillWidth: true
                                    text: qsTr("الصيدلاني: ") + options.pharmacistName
                                    color: AppColors.secondaryTextColor
                                    wrapMode: Text.Wrap
                                    textFormat: Text.PlainText
                                }
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                MaterialIcon { name: "key"; size: 18; color: AppColors.secondaryTextColor }
                                Label {
                                    Layout.fillWidth: true
                                    text: qsTr("رمز حساب الصيدلية محفوظ")
                                    color: AppColors.secondaryTextColor
                                    wrapMode: Text.Wrap
                                    textFormat: Text.PlainText
                                }
                                SmallButton {
                                    objectName: "changeAccountCodeButton"
                                    glyph: "edit"
                                    text: qsTr("تغيير")
                                    enabled: !options.savingAccountCode && !options.loggingOut
                                    onClicked: options.showEditAccountCodeDialog()
                                }
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                MaterialIcon { name: "phone"; size: 18; color: AppColors.secondaryTextColor }
                                Label {
                                    objectName: "phoneLabel"
                                    Layout.fillWidth: true
                                    text: options.phone
                                    // A number reads left to right; it stays beside its icon.
                                    horizontalAlignment: Text.AlignLeft
                                    font.bold: true
                                    color: AppColors.primaryTextColor
                                    wrapMode: Text.Wrap
                                    textFormat: Text.PlainText
                                }
                                SmallButton {
                                    objectName: "editPhoneButton"
                                    glyph: "edit"
                                    text: qsTr("تعديل")
                                    enabled: !options.savingPhone && !options.loggingOut
                                    onClicked: options.showEditPhoneDialog()
                                }
                            }
                        }
                    }
                }

                // 2. The pharmacy image.
                Card {
                    RowLayout {
                        anchors.fill: parent
                        spacing: 12
                        MaterialIcon { Layout.alignment: Qt.AlignTop; name: "storefront"; color: AppColors.primary }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Label {
                                Layout.fillWidth: true
                                text: qsTr("الصورة الرسمية للصيدلية")
                                font.bold: true
                                font.pixelSize: 16
                                color: AppColors.primaryTextColor
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                            }
                            Label {
                                Layout.fillWidth: true
                                text: qsTr("تظهر هذه الصورة في بطاقة الصيدلية للمريض. عند عدم اختيار صورة يظهر شعار Vantor الافتراضي.")
                                font.pixelSize: 13
                                color: AppColors.secondaryTextColor
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                            }
                        }
                        BusyIndicator {
                            objectName: "imageProgress"
                            visible: options.updatingImage
                            running: visible
                            implicitWidth: 28
                            implicitHeight: 28
                            padding: 0
                        }
                        ColumnLayout {
                            visible: !options.updatingImage
                            spacing: 2
                            SmallButton {
                                objectName: "changeImageButton"
                                glyph: "photo_camera"
                                text: qsTr("تغيير الصورة")
                                enabled: !options.loggingOut
                                onClicked: options.changePharmacyImage()
                            }
                            SmallButton {
                                objectName: "removeImageButton"
                                visible: options.hasPharmacyImage
                                glyph: "delete"
                                tint: AppColors.failureText
                                text: qsTr("حذف الصورة")
                                enabled: !options.loggingOut
                                onClicked: options.removePharmacyImage()
                            }
                        }
                    }
                }

                // 3. This device's duty.
                Card {
                    RowLayout {
                        anchors.fill: parent
                        spacing: 12
                        MaterialIcon {
                            name: options.onDuty ? "notifications_active" : "notifications_off"
                            color: options.onDuty ? AppColors.successText : (AppColors.dark ? "#FFB74D" : AppColors.notice)
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Label {
                                objectName: "dutyTitle"
                                Layout.fillWidth: true
                                text: options.onDuty ? qsTr("بدأ وقت الدوام") : qsTr("انتهى وقت الدوام")
                                font.bold: true
                                font.pixelSize: 16
                                color: AppColors.primaryTextColor
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                            }
                            Label {
                                Layout.fillWidth: true
                                text: options.onDuty
                                      ? qsTr("الصيدلي موجود في الصيدلية وستصل إشعارات الطلبات خارج التطبيق.")
                                      : qsTr("لن تصل إشعارات الطلبات خارج التطبيق حتى تبدأ وقت الدوام.")
                                font.pixelSize: 13
                                color: AppColors.secondaryTextColor
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                            }
                        }
                        Switch {
                            objectName: "dutySwitch"
                            checked: options.onDuty
                            enabled: !options.updatingDuty && !options.loggingOut
                            onToggled: {
                                options.setDutyStatus(checked)
                                checked = Qt.binding(() => options.onDuty)
                            }
                        }
                    }
                }

                // 4. The theme.
                Card {
                    ThemeModeTile { anchors.fill: parent }
                }

                // 5. The delivery offer.
                Card {
                    RowLayout {
                        anchors.fill: parent
                        spacing: 12
                        Rectangle {
                            implicitWidth: 42
                            implicitHeight: 42
                            radius: 12
                            color: (AppColors.dark ? Qt.rgba(0.39, 0.71, 0.96, 0.18) : Qt.rgba(0.1, 0.46, 0.82, 0.1))
                            MaterialIcon { anchors.centerIn: parent; name: "local_shipping"; color: AppColors.primary }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Label {
                                Layout.fillWidth: true
                                text: qsTr("تتوفر خدمة التوصيل")
                                font.weight: Font.ExtraBold
                                font.pixelSize: 16
                                color: AppColors.primaryTextColor
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                            }
                            Label {
                                Layout.fillWidth: true
                                text: qsTr("فعّلها إذا توفر الصيدلية إيصال العلاج للمريض.")
                                font.pixelSize: 13
                                color: AppColors.secondaryTextColor
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                            }
                        }
                        Switch {
                            objectName: "deliverySwitch"
                            checked: options.hasDelivery
                            enabled: !options.savingDelivery && !options.loggingOut
                            onToggled: {
                                options.setDelivery(checked)
                                checked = Qt.binding(() => options.hasDelivery)
                            }
                        }
                    }
                }

                // A gap of 12 more than the rows' spacing.
                Item { implicitHeight: 0 }

                Tile {
                    objectName: "contactTile"
                    glyph: "support_agent"
                    trailing: "chevron_left"
                    text: qsTr("تواصل")
                    onClicked: options.showContactDialog()
                }
                Tile {
                    objectName: "privacyTile"
                    glyph: "privacy_tip"
                    trailing: "open_in_new"
                    text: qsTr("سياسة الخصوصية")
                    onClicked: options.openPrivacyPolicy()
                }
                Tile {
                    objectName: "aboutTile"
                    glyph: "info"
                    trailing: "chevron_left"
                    text: qsTr("عن التطبيق")
                    onClicked: options.showAboutAppDialog()
                }
                Tile {
                    objectName: "accountDeletionTile"
                    glyph: "delete_forever"
                    iconTint: AppColors.failureText
                    trailing: "open_in_new"
                    text: qsTr("طلب حذف الحساب والبيانات")
                    subtitle: qsTr("يفتح صفحة آمنة لبدء طلب حذف الحساب والبيانات المرتبطة به.")
                    onClicked: options.openAccountDeletionPage()
                }

                // A gap of 12 more than the rows' spacing.
                Item { implicitHeight: 0 }

                Tile {
                    objectName: "logoutTile"
                    glyph: "logout"
                    iconTint: AppColors.failureText
                    tint: AppColors.failureText
                    text: qsTr("تسجيل الخروج")
                    enabled: !options.loggingOut
                    onClicked: options.logoutPharmacist()
                }
            }
        }
    }
}

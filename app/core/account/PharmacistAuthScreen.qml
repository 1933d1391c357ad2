import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Account

// Registration of a new pharmacy, and the way to the login of an existing account.
Page {
    id: page
    objectName: "pharmacistAuthScreen"
    background: null

    PharmacistAuthScreenState {
        id: state
        // A press that finds faults shows the form from its first field.
        onErrorsChanged: if (Object.keys(errors).length > 0) scroller.contentY = 0
    }

    header: ToolBar {
        Material.background: AppColors.pageBackground
        Material.elevation: 0
        // The desktop has no system back button: this one leads back to the welcome screen.
        ToolButton {
            objectName: "backButton"
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            enabled: !state.busy
            contentItem: MaterialIcon { name: "arrow_forward"; color: AppColors.bodyText }
            onClicked: Kit.navigation.pop()
        }
        Label {
            objectName: "authTitle"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 120)
            text: qsTr("تسجيل صيدلية جديدة في Vantor")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 18
            font.bold: true
            color: AppColors.bodyText
        }
    }

    BusyIndicator {
        objectName: "authBusy"
        anchors.centerIn: parent
        running: state.busy
        visible: state.busy
    }

    VisibleSingleChildScrollView {
        id: scroller
        objectName: "authForm"
        anchors.fill: parent
        padding: 16
        visible: !state.busy

        Pane {
            width: Math.min(parent.width, 640)
            anchors.horizontalCenter: parent.horizontalCenter
            padding: 20
            background: Rectangle {
                color: AppColors.cardColor
                radius: 16
                border.width: 1
                border.color: AppColors.cardBorder
            }

            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 14

                AuthTextField {
                    Layout.fillWidth: true
                    inputObjectName: "pharmacyNameField"
                    label: qsTr("الاسم التجاري للصيدلية")
                    error: state.errors.pharmacyName || ""
                    onEdited: text => state.pharmacyName = text
                }
                AuthTextField {
                    Layout.fillWidth: true
                    inputObjectName: "pharmacistNameField"
                    label: qsTr("اسم الصيدلاني المسؤول")
                    error: state.errors.pharmacistName || ""
                    onEdited: text => state.pharmacistName = text
                }
                AuthTextField {
                    Layout.fillWidth: true
                    inputObjectName: "phoneField"
                    label: qsTr("رقم هاتف الصيدلية للاتصال المباشر")
                    leftToRight: true
                    inputMethodHints: Qt.ImhDialableCharactersOnly
                    error: state.errors.phone || ""
                    onEdited: text => state.phone = text
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        text: qsTr("محافظة الصيدلية")
                        textFormat: Text.PlainText
                        color: AppColors.secondaryTextColor
                        font.pixelSize: 13
                    }
                    AppComboBox {
                        objectName: "governorateField"
                        Layout.fillWidth: true
                        model: state.governorateLabels
                        currentIndex: state.governorates.indexOf(state.governorate)
                        onActivated: index => state.governorate = state.governorates[index]
                    }
                }

                AuthTextField {
                    Layout.fillWidth: true
                    inputObjectName: "addressField"
                    label: qsTr("العنوان التفصيلي (المنطقة والشارع الرئيسي)")
                    error: state.errors.address || ""
                    onEdited: text => state.address = text
                }
                AuthTextField {
                    Layout.fillWidth: true
                    inputObjectName: "accountCodeField"
                    label: qsTr("إنشاء رمز حساب الصيدلية")
                    secret: true
                    error: state.errors.accountCode || ""
                    onEdited: text => state.accountCode = text
                }
                AuthTextField {
                    Layout.fillWidth: true
                    inputObjectName: "accountCodeConfirmationField"
                    label: qsTr("تأكيد رمز حساب الصيدلية")
                    secret: true
                    error: state.errors.accountCodeConfirmation || ""
                    onEdited: text => state.accountCodeConfirmation = text
                }

                Switch {
                    objectName: "deliverySwitch"
                    text: qsTr("تتوفر خدمة توصيل")
                    checked: state.hasDelivery
                    onToggled: state.hasDelivery = checked
                }

                Button {
                    objectName: "imageButton"
                    Layout.fillWidth: true
                    flat: true
                    onClicked: state.pickPharmacyImage()
                    background: Rectangle {
                        implicitHeight: 48
                        radius: 12
                        color: "transparent"
                        border.width: 1
                        border.color: state.imageChosen ? AppColors.success : AppColors.cardBorder
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        MaterialIcon {
                            name: state.imageChosen ? "check_circle" : "image"
                            color: state.imageChosen ? AppColors.successText : AppColors.primary
                            size: 22
                        }
                        Label {
                            objectName: "imageButtonText"
                            Layout.maximumWidth: scroller.width - 120
                            text: state.imageChosen ? qsTr("تم اختيار صورة الصيدلية أو الصيدلي")
                                                    : qsTr("اختيار صورة الصيدلية أو الصيدلي")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: AppColors.bodyText
                        }
                        Item { Layout.fillWidth: true }
                    }
                }

                ConsentCheckboxTile {
                    Layout.fillWidth: true
                    checkBoxObjectName: "privacyConsent"
                    linkObjectName: "privacyPolicyLink"
                    checked: state.privacyAccepted
                    label: qsTr("أوافق على سياسة الخصوصية وشروط الاستخدام وإخلاء المسؤولية.")
                    linkText: qsTr("فتح السياسة")
                    onToggled: value => state.privacyAccepted = value
                    onLinkActivated: state.openPrivacyPolicy()
                }
                ConsentCheckboxTile {
                    Layout.fillWidth: true
                    checkBoxObjectName: "pledgeConsent"
                    checked: state.pledgeAccepted
                    label: qsTr("أتعهد باستخدام بيانات المرضى فقط لغرض توفير العلاج.")
                    onToggled: value => state.pledgeAccepted = value
                }

                Button {
                    objectName: "registerButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 52
                    highlighted: true
                    SoftwareSceneColour {}
                    Material.background: AppColors.primary
                    onClicked: state.registerPharmacy()
                    contentItem: RowLayout {
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        MaterialIcon { name: "check"; color: AppColors.onPrimary; size: 22 }
                        Label {
                            text: qsTr("تسجيل وتفعيل حساب الصيدلية")
                            textFormat: Text.PlainText
                            color: AppColors.onPrimary
                            font.bold: true
                        }
                        Item { Layout.fillWidth: true }
                    }
                }
                Button {
                    objectName: "existingAccountButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 52
                    flat: true
                    onClicked: state.loginExistingPharmacy()
                    background: Rectangle {
                        radius: 4
                        color: "transparent"
                        border.width: 1
                        border.color: AppColors.primary
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        MaterialIcon { name: "login"; color: AppColors.primary; size: 22 }
                        Label {
                            text: qsTr("امتلك حساب سابق")
                            textFormat: Text.PlainText
                            color: AppColors.primary
                            font.bold: true
                        }
                        Item { Layout.fillWidth: true }
                    }
                }
            }
        }
    }
}

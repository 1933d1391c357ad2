import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// One request of the feed: the heading with its new or viewed badge, the patient's lines, and,
// expanded, the delivery notice, the prescription image and the four answers. A tap anywhere
// else on the card expands or collapses it.
Rectangle {
    id: view
    property QtObject card
    property QtObject feedState
    readonly property string documentId: card ? card.documentId : ""

    objectName: "requestCard_" + documentId
    implicitHeight: content.implicitHeight + 28
    radius: 14
    color: card && card.isNew ? (AppColors.dark ? "#10304F" : "#E3F2FD") : (AppColors.dark ? "#2B2F33" : "#F1F3F4")
    border.width: 1
    border.color: card && card.isNew ? (AppColors.dark ? "#1E4D7A" : "#BBDEFB") : AppColors.cardBorder

    TapArea {
        objectName: "requestCardTap_" + view.documentId
        anchors.fill: parent
        radius: view.radius
        onTapped: view.feedState.toggle(view.documentId)
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            MaterialIcon {
                name: view.card && view.card.expanded ? "expand_less" : "expand_more"
                size: 22
                color: AppColors.secondaryTextColor
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("طلب علاج جديد")
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.bold: true
                color: AppColors.primaryTextColor
                elide: Text.ElideRight
            }
            Rectangle {
                objectName: "requestBadge_" + view.documentId
                readonly property string text: badgeLabel.text
                implicitWidth: badgeLabel.implicitWidth + 20
                implicitHeight: badgeLabel.implicitHeight + 6
                radius: height / 2
                color: view.card && view.card.isNew ? "#D32F2F" : AppColors.info
                Label {
                    id: badgeLabel
                    anchors.centerIn: parent
                    text: view.card && view.card.isNew ? qsTr("جديد") : qsTr("تمت المشاهدة")
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 12
                    font.bold: true
                }
            }
        }

        Label {
            Layout.fillWidth: true
            text: qsTr("المحافظة") + ": " + (view.card ? view.card.governorate : "")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppColors.secondaryTextColor
            font.pixelSize: 14
        }
        Label {
            objectName: "requestPatientName_" + view.documentId
            Layout.fillWidth: true
            text: qsTr("اسم المريض") + ": " + (view.card ? view.card.patientName : "")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppColors.secondaryTextColor
            font.pixelSize: 14
        }
        Label {
            Layout.fillWidth: true
            text: qsTr("عنوان المريض") + ": " + (view.card ? view.card.patientAddress : "")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppColors.secondaryTextColor
            font.pixelSize: 14
        }

        RowLayout {
            objectName: "requestAnswered_" + view.documentId
            visible: view.card ? view.card.answered : false
            spacing: 6
            MaterialIcon { name: "check_circle"; size: 18; color: AppColors.successText }
            Label {
                text: qsTr("تمت الإجابة")
                textFormat: Text.PlainText
                color: AppColors.successText
                font.pixelSize: 14
                font.bold: true
            }
        }

        // Expanded: the delivery notice, the prescription image and the answers, made only while
        // the card is open.
        Loader {
            Layout.fillWidth: true
            active: view.card ? view.card.expanded : false
            visible: active
            sourceComponent: ColumnLayout {
                spacing: 6
                Rectangle {
                    objectName: "requestDeliveryNotice_" + view.documentId
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    visible: view.card ? view.card.deliveryNotice !== "" : false
                    implicitHeight: noticeRow.implicitHeight + 16
                    radius: 10
                    color: AppColors.dark ? "#1B3A24" : "#E8F5E9"
                    border.color: AppColors.success
                    RowLayout {
                        id: noticeRow
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 8
                        MaterialIcon { name: "local_shipping"; size: 20; color: AppColors.successText }
                        Label {
                            Layout.fillWidth: true
                            text: view.card ? view.card.deliveryNotice : ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: AppColors.dark ? "#C8E6C9" : "#1B5E20"
                            font.pixelSize: 13
                            font.bold: true
                        }
                    }
                }

                // The prescription image, loaded as soon as the open card shows it; closing its
                // full-screen view closes the card. Made only for a request with an image: it
                // asks the backend for the image's link as soon as it is made.
                Loader {
                    Layout.fillWidth: true
                    active: view.card ? view.card.hasPrescription : false
                    visible: active
                    sourceComponent: InlinePrescriptionImageToggle {
                        objectName: "prescriptionPlace"
                        orderId: view.documentId
                        prescriptionPath: view.card ? view.card.prescriptionPath : ""
                        initiallyShown: true
                        onFullImageClosed: if (view.card) view.card.collapse()
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    implicitHeight: answers.implicitHeight
                    Flow {
                        id: answers
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(parent.width, full.implicitWidth + part.implicitWidth + other.implicitWidth
                                        + decline.implicitWidth + 3 * spacing)
                        spacing: 8
                        Button {
                            id: full
                            objectName: "replyFullButton_" + view.documentId
                            text: qsTr("يتوفر العلاج")
                            enabled: view.card ? view.card.canReply : false
                            Material.background: AppColors.primary
                            Material.foreground: AppColors.onPrimary
                            onClicked: view.feedState.reply(view.documentId, 0)
                        }
                        Button {
                            id: part
                            objectName: "replyPartButton_" + view.documentId
                            text: qsTr("يتوفر قسم")
                            enabled: view.card ? view.card.canReply : false
                            onClicked: view.feedState.reply(view.documentId, 2)
                        }
                        Button {
                            id: other
                            objectName: "replyOtherCompanyButton_" + view.documentId
                            text: qsTr("شركة أخرى")
                            enabled: view.card ? view.card.canReply : false
                            onClicked: view.feedState.reply(view.documentId, 1)
                        }
                        Button {
                            id: decline
                            objectName: "declineButton_" + view.documentId
                            text: qsTr("لا يتوفر")
                            enabled: view.card ? view.card.canDecline : false
                            Material.background: AppColors.dark ? "#5D2A2A" : "#FFCDD2"
                            Material.foreground: AppColors.dark ? "#FFCDD2" : "#B71C1C"
                            onClicked: view.feedState.markUnavailable(view.documentId)
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Desk

// The pharmacist's consultations: the open questions of the governorate, and the pharmacy's own.
Page {
    id: page
    objectName: "pharmacistConsultationsScreen"
    required property string pharmacistId
    required property var profile
    required property bool onDuty
    background: Rectangle { color: AppColors.pageBackground }

    PharmacistConsultationsScreenState {
        id: consultations
        pharmacistId: page.pharmacistId
        profile: page.profile
        onDuty: page.onDuty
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
                text: qsTr("الاستشارات الصيدلانية")
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.bold: true
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            Layout.fillWidth: true
            Material.background: AppColors.cardColor
            Material.accent: AppColors.accentText
            TabButton {
                objectName: "availableTab"
                text: qsTr("استشارات متاحة")
                font.bold: true
            }
            TabButton {
                objectName: "ownTab"
                text: qsTr("استشاراتي")
                font.bold: true
            }
        }

        // The lists are not current while a stream is away; what they had stays below.
        StaleNotice {
            objectName: "consultationsStale"
            Layout.fillWidth: true
            Layout.margins: 12
            active: consultations.stale
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            // Open consultations of the governorate.
            Item {
                CentredNote {
                    objectName: "availableNote"
                    visible: consultations.availableContent !== PharmacistConsultationsScreenState.List
                             && consultations.availableContent !== PharmacistConsultationsScreenState.Loading
                    text: {
                        switch (consultations.availableContent) {
                        case PharmacistConsultationsScreenState.DutyHint:
                            return qsTr("ابدأ وقت الدوام في هذا الجهاز لاستقبال الاستشارات الجديدة.")
                        case PharmacistConsultationsScreenState.Failed:
                            return qsTr("تعذر تحميل الاستشارات حالياً.")
                        default:
                            return qsTr("لا توجد استشارات متاحة حالياً.")
                        }
                    }
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: consultations.availableContent === PharmacistConsultationsScreenState.Loading
                }
                VisibleScrollArea {
                    anchors.fill: parent
                    visible: consultations.availableContent === PharmacistConsultationsScreenState.List
                    builder: AppListView {
                        objectName: "availableList"
                        model: consultations.available
                        spacing: 12
                        topMargin: 16
                        // Room to scroll the last card's button clear of a message bar.
                        bottomMargin: Kit.messageBars.room
                        delegate: OpenConsultationCard {
                            width: ListView.view.width
                            onAccept: consultations.accept(documentId)
                        }
                    }
                }
            }

            // The pharmacy's own consultations.
            Item {
                CentredNote {
                    objectName: "ownNote"
                    visible: consultations.ownContent === PharmacistConsultationsScreenState.Failed
                             || consultations.ownContent === PharmacistConsultationsScreenState.Empty
                    text: consultations.ownContent === PharmacistConsultationsScreenState.Failed
                          ? qsTr("تعذر تحميل الاستشارات حالياً.")
                          : qsTr("لا توجد استشارات لك حالياً.")
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: consultations.ownContent === PharmacistConsultationsScreenState.Loading
                }
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0
                    visible: consultations.ownContent === PharmacistConsultationsScreenState.List

                    // At the end of the line: on the left.
                    Button {
                        objectName: "clearFinishedButton"
                        Layout.alignment: Qt.AlignRight
                        Layout.topMargin: 8
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        flat: true
                        onClicked: consultations.clearFinished()
                        contentItem: RowLayout {
                            spacing: 6
                            MaterialIcon { name: "cleaning_services"; size: 20; color: AppColors.accentText }
                            Label {
                                text: qsTr("مسح القائمة")
                                textFormat: Text.PlainText
                                color: AppColors.accentText
                                font.bold: true
                            }
                        }
                    }
                    VisibleScrollArea {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        builder: AppListView {
                            objectName: "ownList"
                            model: consultations.own
                            spacing: 8
                            bottomMargin: Kit.messageBars.room
                            delegate: OwnConsultationCard {
                                width: ListView.view.width
                                onOpen: consultations.openChat(documentId)
                            }
                        }
                    }
                }
            }
        }
    }

    component CentredNote: Label {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 16
        color: AppColors.secondaryTextColor
    }
}

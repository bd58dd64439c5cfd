import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Korvena

// The About tab: what the application is, its version, its maker, the card readers the system
// sees and the host device. Built anew on every visit, so everything is read again.
Item {
    id: screen
    objectName: "aboutScreen"
    readonly property int inset: width < 600 ? 16 : (width < 1200 ? 24 : 32)

    AboutViewModel { id: about }
    Component.onCompleted: { about.loadReaders(); about.loadDeviceInfo() }

    component SectionCard: Pane {
        Layout.fillWidth: true
        padding: 16
        Material.elevation: 2
        background: Rectangle {
            radius: 12
            color: Theme.cardSurface
            border.color: Theme.outlineVariant
        }
    }
    component SectionHeader: RowLayout {
        property string glyph
        property string title
        spacing: 12
        Layout.bottomMargin: 8
        Icon { name: parent.glyph; size: 22; color: Material.primary }
        Label { text: parent.title; font.pixelSize: 18; font.weight: Font.Medium; Layout.fillWidth: true; wrapMode: Text.Wrap }
    }
    component InfoRow: RowLayout {
        property string label
        property string value
        Layout.fillWidth: true
        spacing: 12
        Label { text: parent.label; opacity: 0.7; Layout.alignment: Qt.AlignTop }
        Label { text: parent.value; Layout.fillWidth: true; wrapMode: Text.WrapAnywhere; font.weight: Font.Medium }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * screen.inset
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 2 * screen.inset, 900)
            x: (flick.width - width) / 2
            y: screen.inset
            spacing: 16

            SectionCard {
                ColumnLayout {
                    anchors.fill: parent
                    SectionHeader { glyph: "info"; title: qsTr("About") }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: qsTr("Korvena is an application that uses a web based service intended for use by the Point of Sale (POS) devices for transformation of non-fiscal into fiscal invoices.")
                    }
                }
            }
            SectionCard {
                ColumnLayout {
                    anchors.fill: parent
                    SectionHeader { glyph: "apps"; title: qsTr("Version") }
                    RowLayout {
                        Label { text: qsTr("Version"); opacity: 0.7; Layout.fillWidth: true }
                        Label { objectName: "versionValue"; text: about.version || "..."; font.weight: Font.Medium }
                    }
                    RowLayout {
                        Label { text: "Build"; opacity: 0.7; Layout.fillWidth: true }
                        Label { objectName: "buildValue"; text: about.buildNumber || "..."; font.weight: Font.Medium }
                    }
                }
            }
            SectionCard {
                ColumnLayout {
                    anchors.fill: parent
                    SectionHeader { glyph: "business"; title: qsTr("Company") }
                    Label { objectName: "companyName"; text: qsTr("Tamberlin LLC, Belgrade, Serbia"); wrapMode: Text.Wrap; Layout.fillWidth: true }
                }
            }
            SectionCard {
                objectName: "readersCard"
                ColumnLayout {
                    anchors.fill: parent
                    SectionHeader { glyph: "devices"; title: qsTr("Card Readers") }
                    Label {
                        objectName: "noReaders"
                        visible: about.readers.length === 0
                        text: qsTr("No card readers found")
                        opacity: 0.7
                    }
                    Repeater {
                        model: about.readers
                        delegate: RowLayout {
                            required property string modelData
                            spacing: 12
                            Icon { name: "usb"; size: 18; color: Material.primary }
                            Label { text: modelData; Layout.fillWidth: true; wrapMode: Text.WrapAnywhere }
                        }
                    }
                }
            }
            SectionCard {
                objectName: "deviceCard"
                ColumnLayout {
                    anchors.fill: parent
                    BusyIndicator { visible: about.isLoadingDevice; Layout.alignment: Qt.AlignHCenter }
                    SectionHeader { visible: !about.isLoadingDevice; glyph: "phone_android"; title: qsTr("Device Information") }
                    InfoRow { visible: !about.isLoadingDevice; label: "Model:"; value: about.model }
                    InfoRow { visible: !about.isLoadingDevice; label: "OS:"; value: about.os }
                    InfoRow { visible: !about.isLoadingDevice; label: qsTr("Serial Number") + ":"; value: about.serialNumber }
                    InfoRow {
                        visible: !about.isLoadingDevice
                        label: qsTr("Screen Resolution") + ":"
                        value: screen.Window.window
                               ? about.screenResolution(screen.Window.window.width, screen.Window.window.height,
                                                                 Screen.devicePixelRatio)
                               : qsTr("Unknown")
                    }
                    InfoRow { visible: !about.isLoadingDevice; label: qsTr("Available Memory") + ":"; value: about.availableMemory }
                }
            }
        }
    }
}

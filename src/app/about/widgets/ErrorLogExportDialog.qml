import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Korvena

// The range of days of an error-log export: start and end, each chosen in a bounded month view.
AppDialog {
    id: dialog
    objectName: "errorLogExportDialog"
    signal exportRequested(date start, date end)
    property bool exported: false
    readonly property alias model: range

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : 400, 400)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: qsTr("Select Date Range")

    ErrorLogExportDialogModel { id: range }

    component DateTile: ItemDelegate {
        property string label
        property string value
        Layout.fillWidth: true
        contentItem: RowLayout {
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { text: label; font.pixelSize: 12; opacity: 0.7 }
                Label { text: value; font.pixelSize: 20 }
            }
            Icon { name: "calendar_today"; size: 22; color: Material.primary }
        }
    }

    contentItem: ColumnLayout {
        spacing: 0
        DateTile { objectName: "startTile"; label: qsTr("Start Date"); value: range.startText; onClicked: picker.show(true) }
        MenuSeparator { Layout.fillWidth: true }
        DateTile { objectName: "endTile"; label: qsTr("End Date"); value: range.endText; onClicked: picker.show(false) }
    }
    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "exportCancel"
            text: qsTr("Cancel")
            flat: true
            font.capitalization: Font.MixedCase
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "exportConfirm"
            text: qsTr("Export")
            highlighted: true
            font.capitalization: Font.MixedCase
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
    onAccepted: {
        exported = true
        exportRequested(range.startDate, range.endDate)
    }

    // A month view bounded by the other date: earlier or later days cannot be picked.
    Popup {
        id: picker
        objectName: "datePicker"
        Material.theme: dialog.Material.theme
        property bool forStart: true
        property date first
        property date last
        property int month
        property int year
        anchors.centerIn: Overlay.overlay
        width: 320
        modal: true
        function show(isStart) {
            forStart = isStart
            first = isStart ? range.firstDate : range.startDate
            last = isStart ? range.endDate : range.today
            const initial = isStart ? range.startDate : range.endDate
            month = initial.getMonth()
            year = initial.getFullYear()
            open()
        }
        function inBounds(day) {
            const d = new Date(day.getFullYear(), day.getMonth(), day.getDate())
            const a = new Date(first.getFullYear(), first.getMonth(), first.getDate())
            const b = new Date(last.getFullYear(), last.getMonth(), last.getDate())
            return d >= a && d <= b
        }
        contentItem: ColumnLayout {
            RowLayout {
                ToolButton { text: "\u2039"; onClicked: { if (picker.month === 0) { picker.month = 11; picker.year-- } else picker.month-- } }
                Label { text: grid.title; Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter }
                ToolButton { text: "\u203a"; onClicked: { if (picker.month === 11) { picker.month = 0; picker.year++ } else picker.month++ } }
            }
            DayOfWeekRow { locale: grid.locale; Layout.fillWidth: true }
            MonthGrid {
                id: grid
                objectName: "monthGrid"
                month: picker.month
                year: picker.year
                Layout.fillWidth: true
                delegate: Label {
                    required property var model
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: model.day
                    opacity: picker.inBounds(model.date) && model.month === grid.month ? 1.0 : 0.3
                }
                onClicked: function(date) {
                    if (!picker.inBounds(date))
                        return
                    if (picker.forStart) range.startDate = date
                    else range.endDate = date
                    picker.close()
                }
            }
        }
    }
}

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
    readonly property alias picker: picker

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
    footer: DialogActions {
        AppButton {
            objectName: "exportCancel"
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        AppButton {
            objectName: "exportConfirm"
            kind: "filled"
            text: qsTr("Export")
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
    onAccepted: {
        exported = true
        exportRequested(range.startDate, range.endDate)
    }

    // A month view bounded by the other date: earlier or later days are shown disabled and
    // cannot be picked. Names of months and days follow the program's language, not the system's.
    Popup {
        id: picker
        objectName: "datePicker"
        Material.theme: dialog.Material.theme
        property bool forStart: true
        property date first
        property date last
        property date chosen
        property int month
        property int year
        readonly property var pickerLocale: Qt.locale(LocaleController.language === "sr" ? "sr_Latn_RS" : "en_US")
        anchors.centerIn: Overlay.overlay
        width: 328
        modal: true
        padding: 16
        background: Rectangle { color: Theme.surfaceContainerHigh; radius: Theme.dialogRadius }
        function show(isStart) {
            forStart = isStart
            first = isStart ? range.firstDate : range.startDate
            last = isStart ? range.endDate : range.today
            chosen = isStart ? range.startDate : range.endDate
            month = chosen.getMonth()
            year = chosen.getFullYear()
            open()
        }
        function dayOnly(day) { return new Date(day.getFullYear(), day.getMonth(), day.getDate()) }
        function inBounds(day) { return dayOnly(day) >= dayOnly(first) && dayOnly(day) <= dayOnly(last) }
        function sameDay(a, b) { return dayOnly(a).getTime() === dayOnly(b).getTime() }
        function step(by) {
            const next = new Date(year, month + by, 1)
            month = next.getMonth()
            year = next.getFullYear()
        }
        contentItem: ColumnLayout {
            spacing: 4
            RowLayout {
                ToolButton {
                    objectName: "previousMonth"
                    enabled: new Date(picker.year, picker.month, 1) > picker.dayOnly(picker.first)
                    contentItem: Icon { name: "chevron_left"; size: 24; color: Theme.textOnSurfaceVariant; opacity: parent.enabled ? 1 : 0.38 }
                    onClicked: picker.step(-1)
                }
                Label {
                    objectName: "monthTitle"
                    text: picker.pickerLocale.standaloneMonthName(picker.month) + " " + picker.year
                    color: Theme.textOnSurface
                    font.pixelSize: Theme.titleSmall
                    font.weight: Font.Medium
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                }
                ToolButton {
                    objectName: "nextMonth"
                    enabled: new Date(picker.year, picker.month + 1, 1) <= picker.dayOnly(picker.last)
                    contentItem: Icon { name: "chevron_right"; size: 24; color: Theme.textOnSurfaceVariant; opacity: parent.enabled ? 1 : 0.38 }
                    onClicked: picker.step(1)
                }
            }
            DayOfWeekRow {
                objectName: "weekdays"
                locale: picker.pickerLocale
                Layout.fillWidth: true
                delegate: Label {
                    required property string shortName
                    text: shortName
                    color: Theme.textOnSurfaceVariant
                    font.pixelSize: Theme.bodySmall
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
            MonthGrid {
                id: grid
                objectName: "monthGrid"
                month: picker.month
                year: picker.year
                locale: picker.pickerLocale
                Layout.fillWidth: true
                delegate: Item {
                    id: cell
                    required property var model
                    readonly property bool inMonth: model.month === grid.month
                    readonly property bool selectable: inMonth && picker.inBounds(model.date)
                    readonly property bool isChosen: inMonth && picker.sameDay(model.date, picker.chosen)
                    readonly property bool isToday: inMonth && model.today
                    implicitWidth: 40
                    implicitHeight: 40
                    Rectangle {
                        anchors.centerIn: parent
                        width: 36
                        height: 36
                        radius: 18
                        visible: cell.isChosen || cell.isToday
                        color: cell.isChosen ? Theme.primary : "transparent"
                        border.width: cell.isToday && !cell.isChosen ? 1 : 0
                        border.color: Theme.primary
                    }
                    Label {
                        anchors.centerIn: parent
                        // Other months' days are left out; days beyond the range are disabled.
                        visible: cell.inMonth
                        text: cell.model.day
                        font.pixelSize: Theme.bodyMedium
                        color: cell.isChosen ? Theme.textOnPrimary : cell.isToday ? Theme.primary : Theme.textOnSurface
                        opacity: cell.selectable ? 1.0 : 0.38
                    }
                }
                onClicked: function(date) {
                    if (date.getMonth() !== grid.month || !picker.inBounds(date))
                        return
                    if (picker.forStart) range.startDate = date
                    else range.endDate = date
                    picker.close()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                AppButton {
                    objectName: "pickerCancel"
                    text: qsTr("Cancel")
                    onClicked: picker.close()
                }
            }
        }
    }
}

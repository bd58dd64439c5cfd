import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Korvena

// The PIN entry dialog opened by DialogService.showPinDialog: attempts box, the PIN cells and
// "Close" / "Confirm". It verifies nothing: a submitted PIN is its answer, and the host closes
// it before handing the PIN on; closing it any other way is a cancel.
AppDialog {
    id: dialog
    objectName: "pinDialog"
    property var args: ({})
    property var answer
    readonly property alias model: pin

    closePolicy: Popup.CloseOnEscape
    width: Math.min(parent ? parent.width - 32 : 400, 400)
    padding: 20
    topPadding: 20

    PinDialogModel {
        id: pin
        attemptsRemaining: dialog.args.attemptsLeft !== undefined ? dialog.args.attemptsLeft : -1
        errorMessage: dialog.args.errorMessage || ""
        onSubmitted: code => {
            dialog.answer = code
            dialog.close()
        }
        onCancelled: dialog.close()
    }
    Component.onCompleted: pin.start()
    onOpened: field.forceActiveFocus()

    readonly property color tone: pin.boxTone === "error" ? Theme.error
                                  : pin.boxTone === "warning" ? Theme.warningColor : Theme.primary

    contentItem: Flickable {
        implicitHeight: Math.min(content.implicitHeight, (dialog.parent ? dialog.parent.height : 600) - 48)
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: content
            width: parent.width
            spacing: 16

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                Label {
                    text: qsTr("Enter PIN")
                    font.pixelSize: Theme.titleLarge
                    color: Theme.textOnSurface
                }
                ToolButton {
                    objectName: "visibilityButton"
                    implicitWidth: 36
                    implicitHeight: 36
                    ToolTip.visible: hovered
                    ToolTip.text: pin.obscured ? qsTr("Show PIN") : qsTr("Hide PIN")
                    contentItem: Icon {
                        name: pin.obscured ? "visibility_off" : "visibility"
                        size: 20
                        color: Theme.textOnSurfaceVariant
                    }
                    onClicked: {
                        pin.toggleObscured()
                        field.forceActiveFocus()
                    }
                }
            }

            BusyIndicator {
                objectName: "attemptsSpinner"
                Layout.alignment: Qt.AlignHCenter
                visible: pin.loading
                running: visible
                implicitWidth: 28
                implicitHeight: 28
            }

            Rectangle {
                id: box
                objectName: "attemptsBox"
                Layout.fillWidth: true
                visible: pin.boxVisible
                implicitHeight: boxRow.implicitHeight + 20
                radius: 8
                color: Qt.rgba(dialog.tone.r, dialog.tone.g, dialog.tone.b, 0.10)
                border.color: Qt.rgba(dialog.tone.r, dialog.tone.g, dialog.tone.b, 0.30)
                border.width: 1

                RowLayout {
                    id: boxRow
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 10
                    Icon {
                        objectName: "attemptsIcon"
                        Layout.alignment: Qt.AlignTop
                        name: pin.boxIcon === "lock" ? "lock" : pin.boxIcon === "warning" ? "warning" : "info"
                        size: 20
                        color: dialog.tone
                    }
                    Label {
                        objectName: "attemptsText"
                        Layout.fillWidth: true
                        text: pin.boxText
                        color: dialog.tone
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.bodyMedium
                    }
                }
            }

            PinField {
                id: field
                objectName: "pinField"
                Layout.alignment: Qt.AlignHCenter
                focus: true
                length: pin.pinLength
                text: pin.text
                obscured: pin.obscured
                errorBorders: pin.errorBorders
                fillColor: Theme.pinFillColor
                borderColor: Theme.pinBorderColor
                focusColor: Theme.pinFocusColor
                errorColor: Theme.error
                textColor: Theme.textOnSurface
                onEdited: text => pin.setText(text)
                onAccepted: pin.submitFromKeyboard()
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                AppButton {
                    objectName: "closeButton"
                    text: qsTr("Close")
                    onClicked: pin.close()
                }
                AppButton {
                    objectName: "confirmButton"
                    visible: pin.confirmVisible
                    kind: "filled"
                    text: qsTr("Confirm")
                    onClicked: pin.confirm()
                }
            }
        }
    }
}

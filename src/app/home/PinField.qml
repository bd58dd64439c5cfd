import QtQuick

// The PIN field used wherever a PIN is asked: painted cells over a hidden input that takes
// digits only. The owner keeps the text (bind `text`) and hears every edit through `edited`.
FocusScope {
    id: root

    property int length: 4
    property string text: ""
    property bool obscured: true
    property bool errorBorders: false
    property color fillColor: "#EEEEEE"
    property color borderColor: "#E0E0E0"
    property color focusColor: "#2196F3"
    property color errorColor: "#F44336"
    property color textColor: "#000000"

    signal edited(string text)
    signal accepted()

    implicitWidth: cells.implicitWidth
    implicitHeight: cells.implicitHeight
    activeFocusOnTab: true

    function clear() { input.text = "" }

    onTextChanged: if (input.text !== root.text) input.text = root.text

    TextInput {
        id: input
        objectName: "pinInput"
        anchors.fill: parent
        opacity: 0
        focus: true
        cursorVisible: false
        maximumLength: root.length
        inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
        // Every non-digit is dropped as it is typed or pasted.
        validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
        onTextEdited: root.edited(input.text)
        onAccepted: root.accepted()
    }

    Row {
        id: cells
        anchors.centerIn: parent
        spacing: 12

        Repeater {
            model: root.length

            Rectangle {
                id: cell
                required property int index
                readonly property bool current: input.activeFocus
                                                && index === Math.min(root.text.length, root.length - 1)
                objectName: "pinCell" + index
                width: 52
                height: 60
                radius: 8
                color: root.fillColor
                border.width: 2
                border.color: current ? root.focusColor : root.errorBorders ? root.errorColor : root.borderColor

                Text {
                    id: glyph
                    anchors.centerIn: parent
                    text: cell.index < root.text.length ? (root.obscured ? "\u2022" : root.text[cell.index]) : ""
                    color: root.textColor
                    font.pixelSize: 26
                    font.bold: true
                    onTextChanged: if (glyph.text !== "") enter.restart()

                    NumberAnimation {
                        id: enter
                        target: glyph
                        property: "scale"
                        from: 0.4
                        to: 1
                        duration: 180
                        easing.type: Easing.OutBack
                    }
                }
            }
        }
    }

    TapHandler { onTapped: input.forceActiveFocus() }
}

import QtQuick
import QtQuick.Controls

// A dialog's row of buttons at its end, 24 px in from the dialog's edges as Material 3 lays
// them out (the toolkit's box sits 8 px from them).
DialogButtonBox {
    background: null
    spacing: 8
    leftPadding: 24
    rightPadding: 24
    topPadding: 8
    bottomPadding: 20
    alignment: Qt.AlignRight
}

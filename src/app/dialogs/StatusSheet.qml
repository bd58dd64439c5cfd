import QtQuick
import QtQuick.Controls
import Korvena

AppDialog {
    id: dialog
    property var args: ({})
    property var answer
}

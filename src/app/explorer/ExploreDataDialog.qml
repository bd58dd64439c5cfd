import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Korvena

// The data explorer: a full-screen, read-only browser of the environment's folder, and its file
// viewer. Texts are English in every language.
Popup {
    id: explorer
    objectName: "exploreDataDialog"
    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 800
    height: parent ? parent.height : 600
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    readonly property alias viewModel: data
    // What the dialog host gives and takes back; the explorer takes nothing and answers nothing.
    property var args: ({})
    property var answer

    ExploreDataViewModel {
        id: data
        onFileRequested: function(path, name) { viewerComponent.createObject(explorer.parent, { path: path }).open() }
    }
    onOpened: data.loadRootDirectory()

    component Bar: Rectangle {
        property alias title: titleLabel.text
        property alias trailing: trailingSlot.data
        signal closeClicked()
        Layout.fillWidth: true
        implicitHeight: 56
        color: Material.background
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            ToolButton { objectName: "closeButton"; contentItem: Icon { name: "close" } onClicked: parent.parent.closeClicked() }
            Label { id: titleLabel; font.pixelSize: 20; Layout.fillWidth: true; elide: Text.ElideRight }
            Item { id: trailingSlot; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height }
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Material.dividerColor }
    }

    Component {
        id: viewerComponent
        Popup {
            id: viewer
            objectName: "fileContentDialog"
            Material.theme: explorer.Material.theme
            property alias path: content.path
            x: 0; y: 0
            width: parent.width
            height: parent.height
            modal: true
            padding: 0
            FileContentViewModel { id: content }
            background: Rectangle { color: Material.background }
            onClosed: destroy()
            contentItem: ColumnLayout {
                spacing: 0
                Bar { title: content.name; onCloseClicked: viewer.close() }
                BusyIndicator { visible: content.isLoading; Layout.alignment: Qt.AlignCenter }
                ColumnLayout {
                    visible: content.errorMessage !== ""
                    Layout.alignment: Qt.AlignCenter
                    Icon { name: "error"; size: 48; color: Theme.error; Layout.alignment: Qt.AlignHCenter }
                    Label { objectName: "fileError"; text: content.errorMessage; wrapMode: Text.Wrap; Layout.maximumWidth: viewer.width - 32 }
                }
                ScrollView {
                    visible: !content.isLoading && content.errorMessage === ""
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    TextArea {
                        objectName: "fileText"
                        readOnly: true
                        selectByMouse: true
                        text: content.text
                        font.family: "monospace"
                        font.pixelSize: 12
                        padding: 12
                        wrapMode: TextEdit.WrapAnywhere
                        background: null
                    }
                }
            }
        }
    }

    background: Rectangle { color: Material.background }
    contentItem: ColumnLayout {
        spacing: 0
        Bar {
            title: "Explore Data"
            onCloseClicked: explorer.close()
            trailing: ToolButton {
                objectName: "goUpButton"
                visible: data.hasLocation
                enabled: data.canGoUp
                contentItem: Icon { name: "arrow_upward"; opacity: parent.enabled ? 1.0 : 0.38 }
                ToolTip.visible: hovered
                ToolTip.text: "Go up"
                onClicked: data.navigateUp()
            }
        }
        Rectangle {
            visible: data.currentDirectory !== ""
            Layout.fillWidth: true
            implicitHeight: 32
            color: Theme.surfaceContainerHighest
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                Icon { name: "folder_open"; size: 14; color: Material.foreground }
                Label { objectName: "currentPath"; text: data.currentDirectory; font.pixelSize: 12; elide: Text.ElideMiddle; Layout.fillWidth: true }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            BusyIndicator { anchors.centerIn: parent; visible: data.isLoading }
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 520)
                visible: !data.isLoading && data.errorMessage !== ""
                spacing: 12
                Icon { name: "error"; size: 48; color: Theme.error; Layout.alignment: Qt.AlignHCenter }
                Label {
                    objectName: "explorerError"
                    text: data.errorMessage
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                AppButton { objectName: "retryButton"; kind: "tonal"; iconName: "refresh"; text: "Retry"; Layout.alignment: Qt.AlignHCenter; onClicked: data.loadRootDirectory() }
            }
            Label {
                anchors.centerIn: parent
                visible: !data.isLoading && data.errorMessage === "" && data.items.length === 0
                text: "No items found"
                opacity: 0.6
            }
            ListView {
                id: list
                objectName: "explorerList"
                anchors.fill: parent
                visible: !data.isLoading && data.errorMessage === ""
                clip: true
                model: data.items
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    width: list.width
                    onClicked: data.openItem(index)
                    contentItem: RowLayout {
                        spacing: 16
                        Icon {
                            size: 24
                            color: modelData.isFolder ? Material.primary : Material.foreground
                            name: ({ "folder": "folder", "json": "description", "text": "text_snippet", "file": "insert_drive_file" })[modelData.kind]
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Label { text: modelData.name; elide: Text.ElideMiddle; Layout.fillWidth: true }
                            Label { text: modelData.isFolder ? "Folder" : "File"; font.pixelSize: 12; opacity: 0.6 }
                        }
                        Icon { visible: modelData.isFolder; name: "chevron_right"; opacity: 0.6 }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Korvena

// The application's dialog host: builds the dialog of each kind DialogService opens, pushes it
// on top of whatever is open and reports when it closes; snack bars go to the queue.
Item {
    id: host
    objectName: "dialogHost"

    // Kind → component; screens add theirs to `kinds` (e.g. "explore", "pin").
    property var kinds: ({
        "text": textDialog,
        "status": statusSheet,
        "invoiceResult": invoiceResultDialog,
        "cardInvoice": cardInvoiceDialog,
        "pin": pinDialog,
        "explore": exploreDataDialog
    })
    readonly property alias snackBars: snackBars
    readonly property int openCount: openDialogs.length
    property var openDialogs: []

    function show(id, kind, args) {
        const component = kinds[kind]
        if (!component) {
            model.close(id, undefined)
            return
        }
        const dialog = component.createObject(host, { args: args })
        openDialogs = openDialogs.concat([dialog])
        dialog.closed.connect(function() {
            openDialogs = openDialogs.filter(d => d !== dialog)
            model.close(id, dialog.answer === undefined ? null : dialog.answer)
            dialog.destroy()
        })
        dialog.open()
    }

    DialogHostModel {
        id: model
        onOpened: (id, kind, args) => host.show(id, kind, args)
        onSnackBarRequested: text => snackBars.show(text)
    }

    SnackBarHost {
        id: snackBars
        anchors.fill: parent
    }

    Component { id: textDialog; TextDialog {} }
    Component { id: statusSheet; StatusSheet {} }
    Component { id: invoiceResultDialog; InvoiceResultDialog {} }
    Component { id: cardInvoiceDialog; CardInvoiceDialog {} }
    Component { id: pinDialog; PinInputDialog {} }
    Component { id: exploreDataDialog; ExploreDataDialog {} }
}

import QtQuick
import Korvena

// The last invoice read from the card, with the 824-character verification URL the program gave
// for a sale signed by the virtual card.
Item {
    MainScreen { anchors.fill: parent }
    CardInvoiceDialog {
        id: dialog
        args: ({ invoiceNumber: "KVTS0001-KVTS0001-1", invoiceCounter: "1/1NS",
                 verificationUrl: "https://verify.test.example/v/?vl=A0tWVFMwMDAxS1ZUUzAwMDEBAAAAAQAAAKjJEAAAAAAAAAABonyPY1MAAAAiwuovYrqeHL9ZCrigERI2DpHJ4zOGVAnePkweCtL%2FymPvuWkmkBn4dXP3v8TsiJxixcB9hf236VxIAB9oLMBXQTe1cvbd8%2Bi0J9p1erflcdWHPxLTPrgFeZXMzE7LCkTUHtAl6Y%2FA8ks0jPxSLjmD8mjIIiHfuCP0e57SVjjdJBTnWBzW4lNt3UHJaCCfsPdgy2DlBHVF9jmbNHTj6iE3FdQHhH0XeOD%2BFn7BvyIJUDB5pGpbWijrv655qn2Mz6jI0UUe1FnWQMO5XJd1lA9aKeiJcUjI8vx7Sl74nWAHJTEOVTPrtNMLypppgYLt2JuXsfP4HXkMTvC5PU5hfBOHBOoL6m1IvyrsDJWDJmLqyUpXL3md%2B2CPi0SsUYoLQYjYphHrInC4bM6O0RPT4CeZahzDkNYfT6F8JiWh%2FIWllHRMG4RbYh8khNWEMQpvcHAifFypiDsmIFVve7%2FgVhLFVb2W2wtdBHauH4AS%2BcMDrQGC%2F3KYlOL3aO1J6j8pWSd0%2Bca8n16BD642k%2FKeM5tGAjVdUdCMTvURkSjV4sOONv0AJjiAS55rPBNeAdNhEtELRtjhDiTGm9m6Gxngy7BZzbfRGGw%2Fbl0LLH8XLCHavX3krO036YCUENoKAajsOqmthJLYepx1jzb7H90MqwAfrjJIjSu3SyX1dCa1yVYrZhOGcAyoWRdr6jtKnAWpRt0%3D" })
    }
    function prepare() { dialog.open() }
}

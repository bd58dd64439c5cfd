import QtQuick
import Korvena

// A stored invoice's result as the program gave it for a sale signed by the virtual card: its
// 40-column receipt and the QR code of its verification URL.
Item {
    MainScreen { anchors.fill: parent }
    InvoiceResultDialog {
        id: dialog
        args: ({ invoiceNumber: "KVTS0001-KVTS0001-1",
                 body: "=============FISCAL INVOICE=============\r\n               123456789                \r\n                 Shop 1                 \r\n           Korvena Test Shop            \r\n             1 Test Street              \r\n              Test Region               \r\nCashier:                             Ana\r\n--------------NORMAL SALE---------------\r\nItems\r\n========================================\r\nName       Price         Qty.      Total\r\nCookies (A)                             \r\n             55.01       2.0      110.02\r\n----------------------------------------\r\nTotal Purchase:                   110.02\r\nCash:                             110.02\r\n========================================\r\nLabel        Name     Rate           Tax\r\nA           VAT       20.0%        18.34\r\n----------------------------------------\r\nTotal Tax:                         18.34\r\n========================================\r\nSDC time:           16.12.2026. 01:55:01\r\nSDC Invoice No:      KVTS0001-KVTS0001-1\r\nInvoice Counter:                   1/1NS\r\n========================================",
                 closingLine: "=========END OF FISCAL INVOICE==========",
                 verificationUrl: "https://verify.test.example/v/?vl=A0tWVFMwMDAxS1ZUUzAwMDEBAAAAAQAAAKjJEAAAAAAAAAABonyPY1MAAAAiwuovYrqeHL9ZCrigERI2DpHJ4zOGVAnePkweCtL%2FymPvuWkmkBn4dXP3v8TsiJxixcB9hf236VxIAB9oLMBXQTe1cvbd8%2Bi0J9p1erflcdWHPxLTPrgFeZXMzE7LCkTUHtAl6Y%2FA8ks0jPxSLjmD8mjIIiHfuCP0e57SVjjdJBTnWBzW4lNt3UHJaCCfsPdgy2DlBHVF9jmbNHTj6iE3FdQHhH0XeOD%2BFn7BvyIJUDB5pGpbWijrv655qn2Mz6jI0UUe1FnWQMO5XJd1lA9aKeiJcUjI8vx7Sl74nWAHJTEOVTPrtNMLypppgYLt2JuXsfP4HXkMTvC5PU5hfBOHBOoL6m1IvyrsDJWDJmLqyUpXL3md%2B2CPi0SsUYoLQYjYphHrInC4bM6O0RPT4CeZahzDkNYfT6F8JiWh%2FIWllHRMG4RbYh8khNWEMQpvcHAifFypiDsmIFVve7%2FgVhLFVb2W2wtdBHauH4AS%2BcMDrQGC%2F3KYlOL3aO1J6j8pWSd0%2Bca8n16BD642k%2FKeM5tGAjVdUdCMTvURkSjV4sOONv0AJjiAS55rPBNeAdNhEtELRtjhDiTGm9m6Gxngy7BZzbfRGGw%2Fbl0LLH8XLCHavX3krO036YCUENoKAajsOqmthJLYepx1jzb7H90MqwAfrjJIjSu3SyX1dCa1yVYrZhOGcAyoWRdr6jtKnAWpRt0%3D" })
    }
    function prepare() { dialog.open() }
}

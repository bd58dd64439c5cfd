#pragma once

#include <QString>

namespace korvena::InvoiceResultBuilderMethods {

// Line makers of the 40-column receipt. Each returns one line ending in "\r"; the caller adds "\n".
// Widths count UTF-16 code units.
inline constexpr int journalWidth = 40;

// "=====TEXT=====" for up to 37 characters, a longer text unchanged.
[[nodiscard]] QString centerHeaderWithLines(const QString &text);
// The same with "-".
[[nodiscard]] QString centerStringWithLines(const QString &text);
// The text centred with spaces to 40 characters, up to 39 characters; a longer text unchanged.
[[nodiscard]] QString centerString(const QString &text);
// Label, spaces, value: 40 characters when they fit, no space at all when they do not.
[[nodiscard]] QString toReceiptLine(const QString &label, const QString &value);
// 40 "=" or 40 "-".
[[nodiscard]] QString ruleLine(QChar fill);

} // namespace korvena::InvoiceResultBuilderMethods

/*
 * Pads single receipt lines to 40 columns and ends them with "\r", by centring a text in a fill
 * character or by pushing a label and a value apart.
 */
#include "models/esdc/journal_lines.h"

using namespace Qt::StringLiterals;

namespace korvena::InvoiceResultBuilderMethods {

namespace {
QString framed(const QString &text, QChar fill, qsizetype longest)
{
    // The limit keeps some fill around a framed text; anything longer gets no fill at all.
    if (text.size() > longest)
        return text + u'\r';
    // An odd remainder puts the extra character on the right: 5 characters leave 35, split into 17
    // and 18.
    const qsizetype padding = journalWidth - text.size();
    return QString(padding / 2, fill) + text + QString(padding - padding / 2, fill) + u'\r';
}
} // namespace

QString centerHeaderWithLines(const QString &text)
{
    return framed(text, u'=', 37);
}

QString centerStringWithLines(const QString &text)
{
    return framed(text, u'-', 37);
}

QString centerString(const QString &text)
{
    return framed(text, u' ', 39);
}

QString toReceiptLine(const QString &label, const QString &value)
{
    // A label of 25 and a value of 20 give -5, raised to 0, so the line grows to 45 characters.
    const qsizetype spaces = journalWidth - label.size() - value.size();
    return label + QString(std::max<qsizetype>(spaces, 0), u' ') + value + u'\r';
}

QString ruleLine(QChar fill)
{
    return QString(journalWidth, fill) + u'\r';
}

} // namespace korvena::InvoiceResultBuilderMethods

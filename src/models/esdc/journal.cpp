/*
 * Writes the text of a receipt from top to bottom: title, seller, request details, items, totals,
 * taxes, signing data and closing line. createJournal adds single lines through Lines, which
 * completes their line ends, and appends the item, payment and tax blocks, which bring their own.
 * Totals, taxes and signing data come from the builder, while buyer, items and payments come from
 * the request, so the builder's slots must be filled beforehand. Item descriptions are split to
 * fit; other lines are only padded, so a long value widens them.
 */
#include "models/esdc/journal.h"

#include "models/esdc/invoice_request.h"
#include "models/esdc/invoice_result_builder.h"
#include "models/esdc/journal_lines.h"
#include "models/esdc/journal_translations.h"
#include "utils/extensions.h"
#include "utils/helpers.h"
#include "utils/json_writer.h"

using namespace Qt::StringLiterals;

namespace korvena::InvoiceResultBuilderMethods {

namespace {

using Key = JournalTranslationKey;

QString text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

QString number(double value)
{
    return text(numberToText(value));
}

// A value that already fills the width comes back uncut, so no digits or letters are lost, but the
// columns after it move right.
QString padRight(const QString &value, qsizetype width)
{
    return value.size() >= width ? value : value + QString(width - value.size(), u' ');
}

QString padLeft(const QString &value, qsizetype width)
{
    return value.size() >= width ? value : QString(width - value.size(), u' ') + value;
}

bool hasText(const std::optional<std::string> &value)
{
    return value && !value->empty();
}

// An unset type compares unequal to both, so such a request gets the non-fiscal title and closing
// line.
bool isFiscal(const std::optional<InvoiceType> &type)
{
    return type == InvoiceType::normal || type == InvoiceType::advance;
}

class Lines
{
public:
    // `line` already ends in "\r" or is a bare label.
    void add(const QString &line)
    {
        // Text from the line makers ends in "\r" and gets only "\n"; a bare label such as "Items"
        // gets both.
        m_text += line;
        if (!line.endsWith(u'\r'))
            m_text += u'\r';
        m_text += u'\n';
    }
    // For blocks whose lines already end in "\r\n"; passing them through add would put an extra
    // line end after the last one.
    void addBlock(const QString &block) { m_text += block; }
    [[nodiscard]] const QString &text() const { return m_text; }

private:
    QString m_text;
};

} // namespace

QString formatItemsList(const std::vector<InvoiceItem> &items)
{
    constexpr qsizetype singleLineBelow = 36;
    constexpr qsizetype pieceLength = 35;
    QString out;
    for (const InvoiceItem &item : items) {
        QStringList labels;
        for (const std::string &label : item.labels.value_or(std::vector<std::string>()))
            labels.append(text(label));
        // The labels follow the name in brackets, so "Milk" with A and B reads "Milk (A, B)".
        // Without labels the empty brackets stay.
        const QString description = text(item.name.value_or("")) + u" ("_s + labels.join(u", "_s) + u")"_s;
        if (description.size() < singleLineBelow) {
            out += padRight(description, journalWidth) + u"\r\n"_s;
        } else {
            // A description of 80 characters becomes pieces of 35, 35 and 10, each padded to 40.
            // The cut goes by length, not by word.
            for (qsizetype at = 0; at < description.size(); at += pieceLength)
                out += padRight(description.mid(at, pieceLength), journalWidth) + u"\r\n"_s;
        }
        // The indent and the columns for price, quantity and total add up to 8 + 10 + 10 + 12 =
        // 40. An unset number prints as zero.
        out += QString(8, u' ') + padLeft(number(item.unitPrice.value_or(0.0)), 10)
               + padLeft(number(item.quantity.value_or(0.0)), 10) + padLeft(number(item.totalAmount.value_or(0.0)), 12)
               + u"\r\n"_s;
    }
    return out;
}

QString formatPaymentsList(const std::vector<InvoicePayment> &payments, std::string_view language)
{
    QString out;
    for (const InvoicePayment &payment : payments) {
        const QString label = payment.paymentType
                                  ? text(PaymentTypeExtension::localeString(*payment.paymentType, language))
                                  : QString();
        // toReceiptLine already ends in "\r", so only "\n" is missing. A payment without a type
        // keeps its amount at the right edge, with no label.
        out += toReceiptLine(label, number(payment.amount.value_or(0.0))) + u'\n';
    }
    return out;
}

QString formatTaxItemsList(const std::vector<TaxItem> &taxItems)
{
    QString out;
    for (const TaxItem &item : taxItems) {
        // Label, name, rate and amount take 12 + 10 + 10 + 8 = 40 columns. The amount is rounded
        // here, for print only; the rate is shown as it comes.
        out += padRight(text(item.label.value_or("")), 12) + padRight(text(item.categoryName.value_or("")), 10)
               + padRight(number(item.rate.value_or(0.0)) + u'%', 10)
               + padLeft(number(DoubleExtension::halfRoundUp2(item.amount.value_or(0.0))), 8) + u"\r\n"_s;
    }
    return out;
}

std::string createJournal(const InvoiceResultBuilder &builder, const InvoiceRequest &request)
{
    const JournalTranslations &labels = getTranslations(builder.language);
    const std::string &language = builder.language;
    const bool fiscal = isFiscal(request.invoiceType);
    const bool refund = request.transactionType == TransactionType::refund;
    Lines lines;

    lines.add(centerHeaderWithLines(labels.get(fiscal ? Key::invoiceTitle : Key::notInvoiceTitle)));
    // The order of this list is the order on the receipt. An unset or empty field still takes a
    // line, made of 40 spaces.
    for (const std::optional<std::string> *field :
         {&builder.tin, &builder.businessName, &builder.locationName, &builder.address, &builder.district})
        lines.add(centerString(text(field->value_or(""))));

    if (hasText(request.cashier))
        lines.add(toReceiptLine(labels.get(Key::cashierLabel), text(*request.cashier)));
    if (hasText(request.buyerId))
        lines.add(toReceiptLine(labels.get(Key::buyerIdLabel), text(*request.buyerId)));
    if (hasText(request.buyerCostCenterId))
        lines.add(toReceiptLine(labels.get(Key::buyerCostCenterIdLabel), text(*request.buyerCostCenterId)));
    // The reference to an earlier document is printed only for a copy or a refund; an ordinary
    // sale that carries one shows nothing. Number and date are tested apart, so either can appear
    // alone.
    if (request.invoiceType == InvoiceType::copy || refund) {
        if (hasText(request.referentDocumentNumber))
            lines.add(toReceiptLine(labels.get(Key::refNoLabel), text(*request.referentDocumentNumber)));
        if (request.referentDocumentDT)
            lines.add(toReceiptLine(labels.get(Key::refDTLabel), text(formatDisplayDate(*request.referentDocumentDT))));
    }
    if (hasText(request.invoiceNumber))
        lines.add(toReceiptLine(labels.get(Key::posIdLabel), text(*request.invoiceNumber)));

    const QString invoiceLabel =
        request.invoiceType ? text(InvoiceTypeExtension::localeString(*request.invoiceType, language)) : QString();
    const QString transactionLabel =
        request.transactionType ? text(TransactionTypeExtension::localeString(*request.transactionType, language))
                                : QString();
    // Upper case is applied after framing, which leaves the dashes and the closing "\r" as they
    // are. With both labels unset the frame holds a single space.
    lines.add(centerStringWithLines(invoiceLabel + u' ' + transactionLabel).toUpper());

    lines.add(labels.get(Key::itemsHeader));
    lines.add(ruleLine(u'='));
    const std::vector<InvoiceItem> items = request.items.value_or(std::vector<InvoiceItem>());
    // One priced item is enough to choose the header with a price column. The item lines keep
    // their price column under either header.
    const bool anyPrice = std::any_of(items.begin(), items.end(), [](const InvoiceItem &i) { return i.unitPrice.has_value(); });
    lines.add(labels.get(anyPrice ? Key::itemsTableHeaderWithPrice : Key::itemsTableHeaderNoPrice));
    lines.addBlock(formatItemsList(items));
    lines.add(ruleLine(u'-'));
    // The total is the one stored in the builder from the signing answer; it is not added up from
    // the items here.
    lines.add(toReceiptLine(labels.get(refund ? Key::totalRefundLabel : Key::totalAmountLabel),
                            number(DoubleExtension::halfRoundUp2(builder.totalAmount.value_or(0.0)))));
    if (request.payment)
        lines.addBlock(formatPaymentsList(*request.payment, language));
    lines.add(ruleLine(u'='));

    lines.add(labels.get(Key::taxTableHeader));
    const std::vector<TaxItem> taxItems = builder.taxItems.value_or(std::vector<TaxItem>());
    lines.addBlock(formatTaxItemsList(taxItems));
    lines.add(ruleLine(u'-'));
    // The tax is summed from the amounts as they come and rounded once at the end, so the rounding
    // of the printed lines does not build up in the total.
    double totalTax = 0;
    for (const TaxItem &item : taxItems)
        totalTax += item.amount.value_or(0.0);
    lines.add(toReceiptLine(labels.get(Key::totalTaxLabel), number(DoubleExtension::halfRoundUp2(totalTax))));
    lines.add(ruleLine(u'='));

    const QString sdcTime = builder.sdcDateTime ? text(formatDisplayDate(builder.sdcDateTime->toUtc())) : QString();
    lines.add(toReceiptLine(labels.get(Key::sdcTimeLabel), sdcTime));
    lines.add(toReceiptLine(labels.get(Key::sdcReceiptNumberLabel), text(builder.invoiceNumber.value_or(""))));
    lines.add(toReceiptLine(labels.get(Key::invoiceCounterLabel), text(builder.invoiceCounter.value_or(""))));
    lines.add(ruleLine(u'='));
    // A non-fiscal receipt closes with the same notice it opened with.
    lines.add(centerHeaderWithLines(labels.get(fiscal ? Key::endFiscalReceipt : Key::notInvoiceTitle)));
    return lines.text().toStdString();
}

} // namespace korvena::InvoiceResultBuilderMethods

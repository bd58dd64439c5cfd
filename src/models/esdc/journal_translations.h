/*
 * Gives the labels of the receipt text in the language of the receipt. An abstract class defines
 * the lookup by key, and one final class per language answers it. getTranslations chooses between
 * them by language tag and returns a reference to the base class, so code that writes a receipt
 * asks for keys and need not know the language.
 */
#pragma once

#include <QString>

#include <string_view>

namespace korvena {

// The labels of the receipt text.
enum class JournalTranslationKey {
    invoiceTitle,
    notInvoiceTitle,
    cashierLabel,
    buyerIdLabel,
    buyerCostCenterIdLabel,
    refNoLabel,
    refDTLabel,
    posIdLabel,
    itemsHeader,
    itemsTableHeaderWithPrice,
    itemsTableHeaderNoPrice,
    totalRefundLabel,
    totalAmountLabel,
    taxTableHeader,
    totalTaxLabel,
    sdcTimeLabel,
    sdcReceiptNumberLabel,
    invoiceCounterLabel,
    endFiscalReceipt,
};

class JournalTranslations
{
public:
    // Virtual, so that deleting through a base pointer runs the derived destructor.
    virtual ~JournalTranslations() = default;
    // Pure virtual, so a further language can be instantiated only once it has its own lookup.
    [[nodiscard]] virtual QString get(JournalTranslationKey key) const = 0;
};

class EnUsJournalTranslations final : public JournalTranslations
{
public:
    [[nodiscard]] QString get(JournalTranslationKey key) const override;
};

class SrCyrlRsJournalTranslations final : public JournalTranslations
{
public:
    [[nodiscard]] QString get(JournalTranslationKey key) const override;
};

namespace InvoiceResultBuilderMethods {
// Serbian Cyrillic for exactly "sr-Cyrl-RS", English for every other tag.
[[nodiscard]] const JournalTranslations &getTranslations(std::string_view languageTag);
} // namespace InvoiceResultBuilderMethods

} // namespace korvena

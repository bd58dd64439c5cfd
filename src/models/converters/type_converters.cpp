/*
 * Converts invoice, transaction and payment types between JSON and their enums. Reading pairs a
 * table of texts with two error texts and leaves the decision to one shared detail::convertType,
 * so the three readers differ only in their data. Writing does not use those tables: it takes the
 * text from the matching extension's jsonName, so a changed table row affects reading alone.
 */
#include "models/converters/invoice_type_converter.h"
#include "models/converters/payment_type_converter.h"
#include "models/converters/transaction_type_converter.h"
#include "models/converters/type_converter.h"

namespace korvena {

std::optional<InvoiceType> InvoiceTypeConverter::fromJson(const Json &value)
{
    static constexpr std::pair<const char *, InvoiceType> names[] = {
        {"normal", InvoiceType::normal}, {"proforma", InvoiceType::proforma}, {"copy", InvoiceType::copy},
        {"training", InvoiceType::training}, {"advance", InvoiceType::advance}};
    // The 5 matches the rows of the table above and has to change with them. The two texts tell an
    // unknown value from one of the wrong JSON type.
    return detail::convertType(value, names, 5, "Invalid invoice type value: ",
                               "Invoice type must be either a string or an int, got: ");
}

Json InvoiceTypeConverter::toJson(std::optional<InvoiceType> value)
{
    // An empty optional becomes JSON null, since a default-constructed Json is null; the value is
    // dereferenced only when it is present.
    return value ? Json(InvoiceTypeExtension::jsonName(*value)) : Json();
}

std::optional<TransactionType> TransactionTypeConverter::fromJson(const Json &value)
{
    static constexpr std::pair<const char *, TransactionType> names[] = {{"sale", TransactionType::sale},
                                                                         {"refund", TransactionType::refund}};
    return detail::convertType(value, names, 2, "Invalid transaction type value: ",
                               "Transaction type must be either a string or an int, got: ");
}

Json TransactionTypeConverter::toJson(std::optional<TransactionType> value)
{
    return value ? Json(TransactionTypeExtension::jsonName(*value)) : Json();
}

std::optional<PaymentType> PaymentTypeConverter::fromJson(const Json &value)
{
    // Two spellings may lead to the same value: both "wiretransfer" and "wire_transfer" stand for
    // wireTransfer.
    static constexpr std::pair<const char *, PaymentType> names[] = {
        {"other", PaymentType::other},
        {"cash", PaymentType::cash},
        {"card", PaymentType::card},
        {"check", PaymentType::check},
        {"wiretransfer", PaymentType::wireTransfer},
        {"wire_transfer", PaymentType::wireTransfer},
        {"voucher", PaymentType::voucher},
        {"mobilemoney", PaymentType::mobileMoney},
        {"mobile_money", PaymentType::mobileMoney}};
    return detail::convertType(value, names, 7, "Invalid payment type value: ",
                               "Payment type must be either a string or an int, got: ");
}

Json PaymentTypeConverter::toJson(std::optional<PaymentType> value)
{
    return value ? Json(PaymentTypeExtension::jsonName(*value)) : Json();
}

} // namespace korvena

/*
 * Implements the operations on the application state value that go through it field by field: a
 * reset that keeps what doesn't depend on the card, a text form for the log, and a hash. Equality
 * is defaulted in the header and covers new fields by itself, but the three functions here list
 * fields by hand. A new field therefore has to be considered in each of them.
 */
#include "data/app_state.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace korvena {

AppState AppState::resetCardState() const
{
    // Starts from defaults and copies back what survives, so a new field is reset unless it is
    // added here. Errors, the current operation and its progress are cleared as well.
    AppState state;
    state.readers = readers;
    state.selectedReader = selectedReader;
    state.isServerRunning = isServerRunning;
    return state;
}

namespace {
QString text(bool value)
{
    return value ? u"true"_s : u"false"_s;
}
// An absent value prints as null, which keeps it apart from a present but empty text.
QString text(const std::optional<QString> &value)
{
    return value ? *value : u"null"_s;
}
QString operationName(LoadingOperation operation)
{
    // There is no default case, so a compiler can warn when a new operation has no name here. The
    // empty result below is left for values outside the enumeration.
    switch (operation) {
    case LoadingOperation::cardInitialization:
        return u"cardInitialization"_s;
    case LoadingOperation::invoiceSigning:
        return u"invoiceSigning"_s;
    case LoadingOperation::pinVerification:
        return u"pinVerification"_s;
    case LoadingOperation::auditExport:
        return u"auditExport"_s;
    }
    return {};
}
} // namespace

QString AppState::toString() const
{
    // QMap iterates in key order, so the entries follow the order of the enumeration and not the
    // order in which the errors occurred.
    QStringList errors;
    for (auto it = operationErrors.cbegin(); it != operationErrors.cend(); ++it)
        errors.append(u"LoadingOperation."_s + operationName(it.key()) + u": "_s + it.value());
    // The certificate appears only as present or null; its contents stay out of the text.
    return u"AppScreenState{isInitializing: "_s + text(isInitializing) + u", readers: ["_s + readers.join(u", "_s)
        + u"], selectedReader: "_s + text(selectedReader) + u", isCardPresent: "_s + text(isCardPresent)
        + u", isPinEntered: "_s + text(isPinEntered) + u", isConfigured: "_s + text(isConfigured)
        + u", isInitialized: "_s + text(isInitialized) + u", isAuditRequired: "_s + text(isAuditRequired)
        + u", isServerRunning: "_s + text(isServerRunning) + u", seVersion: "_s + text(seVersion)
        + u", seCertInfo: "_s + (seCertInfo ? u"CertData"_s : u"null"_s) + u", amount: "_s + text(amount)
        + u", hasError: "_s + text(hasError) + u", errorMessage: "_s + text(errorMessage) + u", currentOperation: "_s
        + (currentOperation ? u"LoadingOperation."_s + operationName(*currentOperation) : u"null"_s)
        + u", loadingMessage: "_s + text(loadingMessage) + u", loadingProgress: "_s
        + (loadingProgress ? QString::number(*loadingProgress) : u"null"_s) + u", canCancelOperation: "_s
        + text(canCancelOperation) + u", operationErrors: {"_s + errors.join(u", "_s) + u"}}"_s;
}

// Equal states must give equal hashes, so each field mixed in here must also take part in
// operator==.
size_t qHash(const AppState &state, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    // An absent text gives 0 and a present one its hash plus 1, so a text whose hash is 0 still
    // differs from none.
    auto optionalText = [](const std::optional<QString> &value) { return value ? qHash(*value) + 1 : 0; };
    seed = combine(seed, state.isInitializing);
    seed = combine(seed, state.readers);
    seed = combine(seed, optionalText(state.selectedReader));
    seed = combine(seed, state.isCardPresent);
    seed = combine(seed, state.isPinEntered);
    seed = combine(seed, state.isConfigured);
    seed = combine(seed, state.isInitialized);
    seed = combine(seed, state.isAuditRequired);
    seed = combine(seed, state.isServerRunning);
    seed = combine(seed, optionalText(state.seVersion));
    // Hashes the pointer, as operator== compares pointers: two equal certificates in separate
    // records count as different.
    seed = combine(seed, reinterpret_cast<quintptr>(state.seCertInfo.get()));
    seed = combine(seed, optionalText(state.amount));
    seed = combine(seed, state.hasError);
    seed = combine(seed, optionalText(state.errorMessage));
    // The first operation has the value 0, so 1 is added to keep it apart from no operation, which
    // gives 0.
    seed = combine(seed, state.currentOperation ? static_cast<int>(*state.currentOperation) + 1 : 0);
    seed = combine(seed, optionalText(state.loadingMessage));
    seed = combine(seed, state.loadingProgress ? std::hash<double>()(*state.loadingProgress) + 1 : 0);
    seed = combine(seed, state.canCancelOperation);
    // The map's fixed key order makes equal maps feed the hash in the same sequence, however they
    // were filled.
    for (auto it = state.operationErrors.cbegin(); it != state.operationErrors.cend(); ++it) {
        seed = combine(seed, static_cast<int>(it.key()));
        seed = combine(seed, it.value());
    }
    return seed;
}

} // namespace korvena

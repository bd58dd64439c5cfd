// A card folder's signing journal as a start reads it back: records line by line, a cut last line
// dropped, then what is left over for the recovery, whose answers are read as signings, and
// each intent as a compaction writes it.
#include "fuzz_support.h"

#include "models/se/sign_invoice_result.h"
#include "services/store/signing_journal.h"
#include "utils/json_writer.h"

#include <exception>

using namespace korvena;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static fuzz::Scratch scratch;
    scratch.reset({"card"});
    const QString uidFolder = scratch.path() + u"/card"_s;
    (void)scratch.write(u"card/signings.journal"_s, fuzz::bytes(data, size));

    SigningJournal journal(uidFolder);
    for (const SigningJournal::Left &left : journal.leftOver()) {
        // A compaction writes the intent as read: written, it must read back as itself.
        const std::string written = writeJson(left.intent.toJson());
        KORVENA_FUZZ_CHECK(writeJson(SigningIntent::fromJson(parseJson(written)).toJson()) == written);
        if (!left.answer)
            continue;
        try {
            (void)SignInvoiceResult::buildFrom(left.intent.taxGroupRevision, *left.answer, left.intent.taxCategories);
        } catch (const std::exception &) {
            // The recovery reports it and settles the entry.
        }
    }
    (void)journal.answeredByAnotherCard();
    (void)journal.keptOfAnotherCard();
    (void)journal.hasLeftOver();
    (void)journal.highestCounter();
    // The cut line is gone from the file: a second read finds the same.
    SigningJournal again(uidFolder);
    KORVENA_FUZZ_CHECK(again.leftOver().size() == journal.leftOver().size());
    KORVENA_FUZZ_CHECK(again.highestCounter() == journal.highestCounter());
    return 0;
}

// A stored invoice (response/<id>.json) as a card's start reads it back: the listing beyond the
// checkpoint reads its counter and number, and the recovery rebuilds its audit package when the
// package is nowhere.
#include "fuzz_support.h"

#include "services/store/card_folder_recovery.h"
#include "services/store/stored_invoice_checkpoint.h"
#include "models/taxcore/invoice.h"
#include "utils/helpers.h"
#include "utils/json_writer.h"

#include <QDateTime>

using namespace korvena;
using namespace Qt::StringLiterals;

namespace {

// A 2048-bit key as the card exports it: modulus, then exponent 65537.
const RsaPublicKey &taxCoreKey()
{
    static const RsaPublicKey key = [] {
        Bytes bytes(259, 0xC5);
        bytes[255] = 0xC7;
        bytes[256] = 0x01;
        bytes[257] = 0x00;
        bytes[258] = 0x01;
        return bytesToRsaPublicKey(bytes);
    }();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static fuzz::Scratch scratch;
    scratch.reset({"card/response", "card/outbox"});
    const QString uidFolder = scratch.path() + u"/card"_s;
    const QString path = scratch.write(u"card/response/7f4a9b2e-1c3d-4e5f-8a9b-0c1d2e3f4a5b.json"_s,
                                       fuzz::bytes(data, size));
    // Stored by an earlier run: a file of this run's is known to have its package.
    QFile file(path);
    KORVENA_FUZZ_CHECK(file.open(QIODevice::ReadWrite));
    KORVENA_FUZZ_CHECK(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime));
    file.close();

    // What reads as an invoice is written back (a package's audit data is its text) as text that
    // reads as the same invoice.
    try {
        const std::string written = writeJson(Invoice::fromJson(parseJson(fuzz::text(data, size))).toJson());
        KORVENA_FUZZ_CHECK(writeJson(Invoice::fromJson(parseJson(written)).toJson()) == written);
    } catch (const std::exception &) {
        // Damaged: named by the recovery below.
    }

    const CardFolderRecovery outcome = recoverCardFolder(uidFolder, taxCoreKey());
    KORVENA_FUZZ_CHECK(outcome.storedInvoicesChecked == 1);
    KORVENA_FUZZ_CHECK(outcome.packagesRebuilt + int(outcome.damaged.size()) <= 1);
    // What was settled is vouched for: a second start reads nothing again.
    if (outcome.packagesRebuilt || !outcome.damaged.empty())
        KORVENA_FUZZ_CHECK(recoverCardFolder(uidFolder, taxCoreKey()).storedInvoicesChecked == 0);
    return 0;
}

// A card folder's checkpoint of stored invoices as a start reads it back; what it read must
// survive being written anew and read again.
#include "fuzz_support.h"

#include "services/store/stored_invoice_checkpoint.h"

using namespace korvena;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static fuzz::Scratch scratch;
    scratch.reset({"card"});
    const QString uidFolder = scratch.path() + u"/card"_s;
    (void)scratch.write(u"card/"_s + QString::fromLatin1(StoredInvoiceCheckpoint::fileName), fuzz::bytes(data, size));

    std::size_t lines = 0;
    const StoredInvoiceCheckpoint::Entries entries = StoredInvoiceCheckpoint::read(uidFolder, &lines);
    KORVENA_FUZZ_CHECK(entries.size() <= lines);
    StoredInvoiceCheckpoint::rewrite(uidFolder, entries);
    KORVENA_FUZZ_CHECK(StoredInvoiceCheckpoint::read(uidFolder) == entries);
    return 0;
}

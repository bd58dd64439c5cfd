// An audit package waiting in outbox/ as the synchronisation reads it back; one that does not read
// is moved to bad/.
#include "fuzz_support.h"

#include "services/store/outbox_reader.h"
#include "utils/json_writer.h"

#include <QDir>

using namespace korvena;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // No application object: nothing here runs an event loop to take the error-log entry that a
    // package set aside posts to it.
    static fuzz::Scratch scratch;
    scratch.reset({"card/outbox"});
    const QString uidFolder = scratch.path() + u"/card"_s;
    (void)scratch.write(u"card/outbox/ABCD1234-ABCD1234-305.json"_s, fuzz::bytes(data, size));

    const std::vector<AuditPackage> packages = OutboxReader::readPackages(uidFolder);
    KORVENA_FUZZ_CHECK(packages.size() <= 1);
    for (const AuditPackage &package : packages)
        KORVENA_FUZZ_CHECK(AuditPackage::fromJson(parseJson(writeJson(package.toJson()))) == package);
    // Either it reads, or it is set aside: never both, never lost.
    const bool waiting = QFileInfo::exists(uidFolder + u"/outbox/ABCD1234-ABCD1234-305.json"_s);
    KORVENA_FUZZ_CHECK(waiting == !packages.empty());
    if (!waiting)
        KORVENA_FUZZ_CHECK(!QDir(uidFolder + u"/bad"_s).isEmpty(QDir::Files));
    return 0;
}

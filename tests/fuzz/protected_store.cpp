// The protected store's file (machines without a Secret Service) as a start reads it back; a
// damaged one is set aside. A value written then reads back, and the other entries stay.
#include "fuzz_support.h"

#include "utils/file_protected_store.h"

#include <QCoro/QCoroTask>

using namespace korvena;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::ensureApplication();
    static fuzz::Scratch scratch;
    scratch.reset();
    const QString path = scratch.write(u"protected_store.json"_s, fuzz::bytes(data, size));

    FileProtectedStore store(path);
    const QString key = u"device_serial_number"_s;
    const QString other = u"pin_tries"_s;
    const std::optional<QString> before = QCoro::waitFor(store.read(other));
    QCoro::waitFor(store.write(key, u"KRVN-0001"_s));
    KORVENA_FUZZ_CHECK(QCoro::waitFor(store.read(key)) == std::optional<QString>(u"KRVN-0001"_s));
    KORVENA_FUZZ_CHECK(QCoro::waitFor(store.read(other)) == before);
    return 0;
}

// Runs one operation on the program's encrypted store and prints the outcome:
//   secure_store_probe store NAME VALUE | load NAME | clear NAME | serial | kind
#include "services/mrc_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "utils/logger.h"
#include "utils/protected_store.h"
#include "utils/secure_storage.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTimer>

#include <cstdio>

using namespace korvena;

namespace {
// The exit status carries the verdict next to the printed line: 0 for success, 2 for an unknown
// command, 3 for a storage without a stored key. The value(n) calls give an empty string for a
// missing argument, so a bare start ends in the last branch with 2.
QCoro::Task<int> run(QStringList args)
{
    const QString command = args.value(1);
    if (command == QLatin1String("store")) {
        co_await SecureStorage::instance().storeValue(args.value(2), args.value(3));
        std::printf("stored\n");
    } else if (command == QLatin1String("load")) {
        const std::optional<QString> value = co_await SecureStorage::instance().loadValue(args.value(2));
        std::printf("%s\n", value ? qPrintable(u"value:"_qs + *value) : "none");
    } else if (command == QLatin1String("clear")) {
        co_await SecureStorage::instance().clearValue(args.value(2));
        std::printf("cleared\n");
    } else if (command == QLatin1String("serial")) {
        setupServiceLocator();
        std::printf("%s\n", qPrintable(co_await serviceLocator().get<MrcService>()->getSdcSerialNumber()));
    } else if (command == QLatin1String("kind")) {
        const auto store = co_await ProtectedStore::choose();
        std::printf("%s\n", qPrintable(store->description()));
    } else {
        co_return 2;
    }
    // Groups as (usesStoredKey() || kind) ? 0 : 3, so a value printed above still counts as failed
    // when no stored key is in use. The kind branch asks ProtectedStore alone and is exempt.
    co_return SecureStorage::instance().usesStoredKey() || command == QLatin1String("kind") ? 0 : 3;
}

// args is copied into the coroutine frame; code refers to main's local, which outlives the loop
// that exit() ends.
QCoro::Task<> runAndExit(QStringList args, int &code)
{
    try {
        code = co_await run(std::move(args));
    } catch (const std::exception &e) {
        std::printf("error: %s\n", e.what());
        code = 1;
    }
    QCoreApplication::exit(code);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvena"));
    int code = 0;
    // QCoreApplication::exit() has no effect before exec(), so the work starts from the running
    // loop.
    QTimer::singleShot(0, [&] { runAndExit(QCoreApplication::arguments(), code); });
    app.exec();
    std::fflush(stdout);
    return code;
}

#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test binary runs inside a Qt application so that event-loop code can be awaited.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // Tests reach loopback only: no time server or reachability probe of the outside world,
    // unless a test names its own.
    if (qEnvironmentVariableIsEmpty("KORVENA_NTP_SERVERS"))
        qputenv("KORVENA_NTP_SERVERS", "127.0.0.1:1");
    if (qEnvironmentVariableIsEmpty("KORVENA_PROBE_HOST"))
        qputenv("KORVENA_PROBE_HOST", "localhost");
    return RUN_ALL_TESTS();
}

#include <QApplication>

#include <gtest/gtest.h>

// The view-model tests run inside a QApplication (the tray and window need one), on the
// private display that run_with_display.sh gives them.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("KORVENA_NTP_SERVERS"))
        qputenv("KORVENA_NTP_SERVERS", "127.0.0.1:1");
    if (qEnvironmentVariableIsEmpty("KORVENA_PROBE_HOST"))
        qputenv("KORVENA_PROBE_HOST", "localhost");
    return RUN_ALL_TESTS();
}

#include "support/await_task.h"
#include "support/test_process.h"

#include <QApplication>

#include <gtest/gtest.h>

// The view-model tests run inside a QApplication (the tray and window need one), on the
// private display that run_with_display.sh gives them.
int main(int argc, char **argv)
{
    korvena::test::prepareTestProcess();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int failed = RUN_ALL_TESTS();
    korvena::test::letDetachedTasksEnd();
    return failed;
}

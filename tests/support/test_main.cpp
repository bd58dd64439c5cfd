#include "support/await_task.h"
#include "support/test_process.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test binary runs inside a Qt application so that event-loop code can be awaited.
int main(int argc, char **argv)
{
    korvena::test::prepareTestProcess();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const int failed = RUN_ALL_TESTS();
    korvena::test::letDetachedTasksEnd();
    return failed;
}

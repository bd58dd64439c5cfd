/*
 * Loads a real plug-in library and calls it through PluginHost, checking how each kind of reply
 * comes back, which thread the plug-in runs on, and how failed loads and the choice of the library
 * path behave. The fixture loads the library before each of its tests, and its call helper sends a
 * method to test_channel and waits for the response. The tests without the fixture make their own
 * host or use the static path function alone. The expected replies mirror the branches of
 * TestPlugin::handle.
 */
#include "host/plugin_host.h"

#include "support/await_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace korvena;
using namespace korvena::host;
using namespace Qt::StringLiterals;

namespace {

class PluginHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, so the tests can rely on a
        // loaded host.
        ASSERT_TRUE(m_host.load(QString::fromUtf8(TEST_PLUGIN_PATH), "TestPluginRegister")) << m_host.errorString().toStdString();
    }

    MethodResponse call(const QString &method, CodecValue arguments = CodecValue())
    {
        return test::awaitTask(m_host.invokeMethod(u"test_channel"_s, method, std::move(arguments)));
    }

    PluginHost m_host;
};

} // namespace

TEST_F(PluginHostTest, threeOutcomes)
{
    const CodecValue arguments(CodecMap{{"url", "https://localhost/"}, {"n", CodecValue(std::int32_t(3))}});
    MethodResponse response = call(u"echo"_s, arguments);
    ASSERT_TRUE(response.isSuccess());
    EXPECT_EQ(response.value, arguments);

    response = call(u"fail"_s);
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.code, u"SOME_CODE"_s);
    EXPECT_EQ(response.message, u"Something failed"_s);
    EXPECT_EQ(response.details, CodecValue(CodecList{CodecValue(std::int32_t(7))}));

    // Method names are compared with case, so Echo misses the echo branch and falls through to
    // notImplemented.
    EXPECT_TRUE(call(u"Echo"_s).isNotImplemented());
    // A handler that drops its result or throws still ends the call.
    EXPECT_TRUE(call(u"drop"_s).isNotImplemented());
    EXPECT_TRUE(call(u"throw"_s).isNotImplemented());
    // A channel nobody listens on.
    EXPECT_TRUE(test::awaitTask(m_host.invokeMethod(u"nobody"_s, u"echo"_s)).isNotImplemented());
}

TEST_F(PluginHostTest, callsRunInOrderOnOnePlatformThreadWhileTheLoopRuns)
{
    std::ostringstream mainId;
    mainId << std::this_thread::get_id();

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);

    // Three calls sent at once; the first sleeps longest, so overlapping calls would finish out of order.
    std::vector<QCoro::Task<MethodResponse>> tasks;
    // The sleeps are 150, 100 and 50 ms. Run one after another they take about 300 ms, time for
    // some 30 ticks of the 10 ms timer, of which the last check asks for 10.
    for (int i = 0; i < 3; ++i)
        tasks.push_back(m_host.invokeMethod(u"test_channel"_s, u"sleep"_s,
                                            CodecValue(CodecMap{{"ms", CodecValue(std::int32_t(150 - 50 * i))},
                                                                {"tag", CodecValue(std::int32_t(i))}})));
    std::vector<MethodResponse> responses;
    for (auto &task : tasks) {
        responses.push_back(test::awaitTask(std::move(task)));
    }
    std::string thread;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(responses[i].isSuccess());
        const CodecValue &value = responses[i].value;
        const CodecList *calls = value.find("calls")->toList();
        ASSERT_TRUE(calls);
        // The plug-in adds a tag after each sleep and returns the list so far, so reply i must
        // hold the tags 0 to i; the reply for i = 1 holds 0 and 1.
        ASSERT_EQ(calls->size(), std::size_t(i + 1));
        for (int j = 0; j <= i; ++j)
            EXPECT_EQ(*(*calls)[j].toInt32(), j);
        const std::string id = *value.find("thread")->toString();
        EXPECT_NE(id, mainId.str());
        if (i > 0) {
            EXPECT_EQ(id, thread);
        }
        thread = id;
    }
    EXPECT_GE(ticks, 10) << "the event loop was blocked";
}

TEST(PluginHost, loadFailuresAreReported)
{
    PluginHost host;
    EXPECT_FALSE(host.load(u"/nonexistent/libnothing.so"_s));
    EXPECT_TRUE(host.errorString().startsWith(u"Cannot load /nonexistent/libnothing.so"_s));
    // This library exists, so loading gets as far as the function lookup, and the new error
    // replaces the earlier one.
    EXPECT_FALSE(host.load(QString::fromUtf8(TEST_PLUGIN_PATH), "NoSuchFunction"));
    EXPECT_TRUE(host.errorString().startsWith(u"No function NoSuchFunction"_s));
    EXPECT_FALSE(host.isLoaded());
}

TEST(PluginHost, theProgramsOwnFolderComesBeforeTheInstalledPlace)
{
    // A program folder in a shared folder: the installed place seen from it is outside the tree.
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    const QString program = shared.filePath(u"tree/bin"_s);
    const QString beside = program + u"/libpavise.so"_s;
    const QString installed = QDir::cleanPath(program + u"/" KORVENA_PAVISE_FROM_PROGRAM "/libpavise.so"_s);
    ASSERT_TRUE(QDir().mkpath(program));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(installed).path()));
    // Both files are set for each case because the folder keeps what the case before left there.
    // An empty file is enough, since only its presence counts here.
    const auto put = [](const QString &path, bool present) {
        if (!present) {
            QFile::remove(path);
            return;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    struct Case { bool beside; bool installed; QString chosen; };
    // The file beside the program wins when both exist, and its path is also the answer when
    // neither does.
    const Case cases[] = {
        {true, true, beside},
        {true, false, beside},
        {false, true, installed},
        {false, false, beside},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "beside " << c.beside << ", installed " << c.installed);
        put(beside, c.beside);
        put(installed, c.installed);
        EXPECT_EQ(PluginHost::pluginPathFor(program).toStdString(), c.chosen.toStdString());
    }
}

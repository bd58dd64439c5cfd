/*
 * Checks the file service against real files in a temporary home, and the connectivity service
 * against link lists supplied by the test. Each file test sets up the temporary home before it
 * asks the service for a path, so that the folders resolve inside it. Services return tasks, which
 * are awaited one at a time, so each step sees the finished effect of the one before. Only the
 * change stream needs a fake clock; the last test uses the platform's real links and name lookup.
 */
#include "models/exceptions/app_exception.h"
#include "services/system/connectivity_service.h"
#include "services/system/file_service.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/temporary_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

using namespace korvena;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;

namespace {
// Gives a marker text when the file cannot be opened, so that a missing file does not look like an
// empty one in a comparison.
QString read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : u"<missing>"_s;
}
} // namespace

TEST(FileService, FoldersFilesAndContent)
{
    test::TemporaryHome home;
    FileService files;
    const QString root = awaitTask(files.getAppRootDir());
    EXPECT_TRUE(root.endsWith(u"/KRVN"_s));
    EXPECT_TRUE(root.startsWith(home.path()));
    // Has to be checked before the first createFolder, which makes the root as a parent of the
    // nested folder.
    EXPECT_FALSE(QDir(root).exists()) << "the root is not made by asking for it";

    const QString nested = awaitTask(files.createFolder(u"a/b/c"_s));
    EXPECT_EQ(nested, root + u"/a/b/c"_s);
    EXPECT_TRUE(QDir(nested).exists());

    // The name carries a subfolder of its own, "x", which does not exist yet below the nested
    // folder.
    const QString file = awaitTask(files.createFile(u"x/data.json"_s, nested));
    // The values are chosen for the writer's format: "b" stays ahead of "a", so keys keep their
    // insertion order, and 0.000001 is written out without an exponent.
    awaitTask(files.saveJsonContent(file, Json{{"b", 1}, {"a", 0.000001}}));
    EXPECT_EQ(read(file), uR"({"b":1,"a":0.000001})"_s);
    // Creating the same file again returns the same path and must not truncate it.
    EXPECT_EQ(awaitTask(files.createFile(u"x/data.json"_s, nested)), file);
    EXPECT_EQ(read(file), uR"({"b":1,"a":0.000001})"_s) << "an existing file keeps its content";

    awaitTask(files.deleteFile(u"x/data.json"_s, nested));
    EXPECT_FALSE(QFile::exists(file));
    awaitTask(files.deleteFile(u"x/data.json"_s, nested)); // missing: no error
}

// Covers both ends of a move. A missing source raises an error that names the file and leaves the
// target folder empty; an existing target of the same name is replaced by the moved file.
TEST(FileService, MoveFile)
{
    test::TemporaryHome home;
    FileService files;
    const QString from = awaitTask(files.createFolder(u"outbox"_s));
    const QString to = awaitTask(files.createFolder(u"trash"_s));
    try {
        awaitTask(files.moveFile(u"gone.json"_s, from, to));
        FAIL();
    } catch (const GeneralException &e) {
        EXPECT_EQ(e.message(), "Source file does not exist: gone.json");
    }
    EXPECT_TRUE(QDir(to).isEmpty());

    // The text has characters outside ASCII, so the final comparison also shows that content is
    // stored as UTF-8.
    awaitTask(files.saveStringContent(from + u"/p.json"_s, u"new — ü"_s));
    awaitTask(files.saveStringContent(to + u"/p.json"_s, u"old"_s));
    awaitTask(files.moveFile(u"p.json"_s, from, to));
    EXPECT_FALSE(QFile::exists(from + u"/p.json"_s));
    EXPECT_EQ(read(to + u"/p.json"_s), u"new — ü"_s);
}

// The answer is settled per service object. The first call finds no Downloads folder and falls
// back to the documents path; making the folder afterwards changes nothing for that object, while
// a new one finds it.
TEST(FileService, DownloadsFallBackToDocumentsAndStayCached)
{
    test::TemporaryHome home;
    FileService files;
    const QString documents = awaitTask(files.getAppDocumentsPath());
    EXPECT_TRUE(documents.startsWith(home.path()));
    // Must run before the folder is made, as this call fixes the fallback for the object.
    EXPECT_EQ(awaitTask(files.getPublicDownloadsPath()), documents);
    ASSERT_TRUE(QDir().mkpath(home.path() + u"/Downloads"_s));
    EXPECT_EQ(awaitTask(files.getPublicDownloadsPath()), documents);
    EXPECT_EQ(awaitTask(FileService().getPublicDownloadsPath()), home.path() + u"/Downloads"_s);
}

// A VPN or Bluetooth entry alone is not a link, but it does no harm beside a real one: VPN with
// Ethernet counts as connected. Both queries have to agree for each list.
TEST(ConnectivityService, OnlyWifiMobileOrEthernetCountAsALink)
{
    struct Case { ConnectionKinds kinds; bool connected; };
    for (const Case &c : std::vector<Case>{{{ConnectionKind::bluetooth}, false},
                                           {{ConnectionKind::vpn}, false},
                                           {{ConnectionKind::none}, false},
                                           {{ConnectionKind::vpn, ConnectionKind::ethernet}, true},
                                           {{ConnectionKind::wifi}, true},
                                           {{ConnectionKind::mobile}, true}}) {
        ConnectivityService service([&] { return c.kinds; }, u"localhost"_s);
        EXPECT_EQ(awaitTask(service.isConnected()), c.connected);
        EXPECT_EQ(awaitTask(service.hasLocalNetworkConnection()), c.connected);
    }
    // A source that throws is reported as "not connected"; the exception does not reach the
    // caller.
    ConnectivityService failing([]() -> ConnectionKinds { throw GeneralException("no netlink"); }, u"localhost"_s);
    EXPECT_FALSE(awaitTask(failing.isConnected()));
}

// Four polls give two reports. The first sees the starting Ethernet list and stays silent, the
// second reports Wi-Fi with VPN, the third sees the same list again and stays silent, and the
// fourth reports the loss of all links.
TEST(ConnectivityService, ChangeStreamReportsEachNewListOnce)
{
    test::FakeClock clock;
    ConnectionKinds current{ConnectionKind::ethernet};
    ConnectivityService service([&] { return current; }, u"localhost"_s);
    QObject context;
    std::vector<ConnectionKinds> seen;
    service.onConnectivityChanged().listen(&context, [&](const ConnectionKinds &k) { seen.push_back(k); });
    clock.advance(ConnectivityService::pollInterval);
    current = {ConnectionKind::wifi, ConnectionKind::vpn};
    clock.advance(ConnectivityService::pollInterval);
    clock.advance(ConnectivityService::pollInterval);
    current = {ConnectionKind::none};
    clock.advance(ConnectivityService::pollInterval);
    EXPECT_EQ(seen, (std::vector<ConnectionKinds>{{ConnectionKind::wifi, ConnectionKind::vpn}, {ConnectionKind::none}}));
}

TEST(ConnectivityService, InternetCheckResolvesTheProbeHost)
{
    // Probing "localhost" lets the lookup succeed without any outside network.
    ConnectivityService service(&ConnectivityService::platformConnectionKinds, u"localhost"_s);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(awaitTask(service.hasInternetConnection(), 10s));
    // Tighter than the 10 seconds allowed for the await, so a lookup that succeeds slowly still
    // fails the test.
    EXPECT_LT(elapsed.elapsed(), 5000);
    // The platform's real links answer without failing, whatever they are.
    EXPECT_FALSE(ConnectivityService::platformConnectionKinds().isEmpty());
}

/*
 * Checks the encrypted store from outside by starting the probe program once per operation, so a
 * value read back must come from storage and not from memory. Without the session bus address the
 * probe is expected to use a private file in the home; with it, the Secret Service. The temporary
 * home links the calls of one test, and with a bus the keyring does too, though it isn't renewed
 * with the home. Order matters within a test, as later probes are compared with what earlier ones
 * left.
 */
#include "support/temporary_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs the probe as its own process in the given home; returns its first output line.
QString probe(const QString &home, const QStringList &args, bool withBus)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    // Dropping the address makes the child a headless start even when the test itself runs inside
    // a desktop session.
    if (!withBus)
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(SECURE_STORE_PROBE), args);
    EXPECT_TRUE(process.waitForFinished(60'000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // A wrong exit code is reported here with both output streams, so callers need to compare only
    // the returned line.
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString() << process.readAllStandardError().toStdString();
    return out.section(u'\n', 0, 0);
}

// Four kinds of result are covered in one fresh home: a value with non-ASCII letters comes back
// unchanged, a name that was not stored gives none, and two serial calls in separate processes
// agree on 13 capitals or digits.
void valueSurvivesTheProcess(bool withBus)
{
    korvena::test::TemporaryHome home;
    const QString value = u"Čitač 1 — reader"_s;
    EXPECT_EQ(probe(home.path(), {u"store"_s, u"selected_card_reader"_s, value}, withBus), u"stored"_s);
    EXPECT_EQ(probe(home.path(), {u"load"_s, u"selected_card_reader"_s}, withBus), u"value:"_s + value);
    EXPECT_EQ(probe(home.path(), {u"load"_s, u"app_language"_s}, withBus), u"none"_s);

    const QString serial = probe(home.path(), {u"serial"_s}, withBus);
    EXPECT_TRUE(QRegularExpression(u"^[A-Z0-9]{13}$"_s).match(serial).hasMatch()) << serial.toStdString();
    EXPECT_EQ(probe(home.path(), {u"serial"_s}, withBus), serial) << "made once, the same in the next process";
}

} // namespace

TEST(FileStore, ValueAndSerialSurviveTheProcess)
{
    korvena::test::TemporaryHome home;
    EXPECT_TRUE(probe(home.path(), {u"kind"_s}, false).startsWith(u"the private file "_s));
    valueSurvivesTheProcess(false);
}

TEST(FileStore, IsPrivateAndHoldsNoValueInTheClear)
{
    korvena::test::TemporaryHome home;
    probe(home.path(), {u"store"_s, u"auth_token"_s, u"plain-secret-text"_s}, false);
    const QString path = home.path() + u"/.local/share/korvena/protected_store.json"_s;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    // All six group and other bits; the permissions masked with them must leave nothing.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(file.permissions() & others, QFile::Permissions()) << "only the owner may read or write it";
    EXPECT_TRUE(file.permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner));
    const QByteArray content = file.readAll();
    EXPECT_FALSE(content.contains("plain-secret-text"));
    // The entry name is readable, which shows that the search for the plain value above ran over a
    // written store and not an empty file.
    EXPECT_TRUE(content.contains("app_encryption_key"));
}

TEST(FileStore, ATemporaryFileLeftByACrashedWriteIsRemoved)
{
    korvena::test::TemporaryHome home;
    const QString folder = home.path() + u"/.local/share/korvena"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    // What a power cut between writing the temporary file and renaming it leaves.
    const QString stray = folder + u"/.protected_store.json.Ab12Cd"_s;
    QFile file(stray);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"app_encryption_key":"half)");
    // setFileTime() needs an open file, so it comes before close(). The time asked for is one hour
    // (3600 s) back.
    file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    file.close();

    EXPECT_EQ(probe(home.path(), {u"store"_s, u"selected_card_reader"_s, u"r1"_s}, false), u"stored"_s);
    EXPECT_FALSE(QFile::exists(stray));
    // QDir::Hidden is needed because the stray name begins with a dot; without it a leftover would
    // go unnoticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"protected_store.json"_s});
    EXPECT_EQ(probe(home.path(), {u"load"_s, u"selected_card_reader"_s}, false), u"value:r1"_s);
}

TEST(Keychain, ValueAndSerialSurviveTheProcess)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "runs under run_with_keyring.sh (test_secure_store_keychain)";
    korvena::test::TemporaryHome home;
    EXPECT_EQ(probe(home.path(), {u"kind"_s}, true), u"the Secret Service"_s);
    valueSurvivesTheProcess(true);
}

TEST(Keychain, DesktopAndHeadlessStartsSeeOneSerial)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "runs under run_with_keyring.sh (test_secure_store_keychain)";
    // Whichever kind of start comes first makes the serial; the other kind finds the same.
    for (const bool desktopFirst : {true, false}) {
        // Round one makes the serial with the bus and reads it without; round two does the
        // reverse. The third call returns to the first kind of start, so a serial replaced by the
        // second call would show.
        SCOPED_TRACE(desktopFirst ? "desktop first" : "headless first");
        korvena::test::TemporaryHome home;
        // The keyring outlives the test's homes: each round is a machine whose keyring holds no
        // serial yet, as a stored one is kept.
        EXPECT_EQ(probe(home.path(), {u"clear"_s, u"device_serial_number"_s}, true), u"cleared"_s);
        const QString serial = probe(home.path(), {u"serial"_s}, desktopFirst);
        EXPECT_TRUE(QRegularExpression(u"^[A-Z0-9]{13}$"_s).match(serial).hasMatch()) << serial.toStdString();
        EXPECT_EQ(probe(home.path(), {u"serial"_s}, !desktopFirst), serial);
        EXPECT_EQ(probe(home.path(), {u"serial"_s}, desktopFirst), serial);
    }
}

#include "support/test_process.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace korvena::test {

namespace {

// A network namespace of the test process's own, with only loopback up: nothing a test starts can
// reach past the machine, and the device counts as offline unless a test adds a link of its own.
// Without the right to make one (not root) the tests run in the machine's namespace.
void isolateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ioctl(fd, SIOCSIFFLAGS, &request);
    }
    close(fd);
}

// Configuration folders of the test process's own, empty, removed when it ends: no test reads the
// settings of the machine or of the user who runs it.
void isolateSettings()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/korvena-test-config-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("user"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(folder.filePath(QStringLiteral("system"))));
}

} // namespace

void prepareTestProcess()
{
    isolateNetwork();
    isolateSettings();
    if (qEnvironmentVariableIsEmpty("KORVENA_NTP_SERVERS"))
        qputenv("KORVENA_NTP_SERVERS", QByteArrayLiteral("127.0.0.1:1"));
    if (qEnvironmentVariableIsEmpty("KORVENA_PROBE_HOST"))
        qputenv("KORVENA_PROBE_HOST", QByteArrayLiteral("localhost"));
}

} // namespace korvena::test

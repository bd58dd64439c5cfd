#include <QCoreApplication>

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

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

} // namespace

// Every test binary runs inside a Qt application so that event-loop code can be awaited.
int main(int argc, char **argv)
{
    isolateNetwork();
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

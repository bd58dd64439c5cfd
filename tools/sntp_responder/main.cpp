// A small SNTP server for tests: answers every request with its clock moved by a chosen offset,
// answers with garbage, answers as a kiss-o'-death, answers a different request, or stays silent.
// It writes "listening <port>" once bound and "request <n>" for every request it sees, so that a
// test can wait for it and count what reached it.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 ntpToUnixSeconds = 2'208'988'800LL;

quint64 ntpNow(double offsetSeconds)
{
    using namespace std::chrono;
    const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()
                          + qint64(offsetSeconds * 1e6);
    const qint64 seconds = micros / 1'000'000 + ntpToUnixSeconds;
    const quint64 fraction = (quint64(micros % 1'000'000) << 32) / 1'000'000;
    return (quint64(quint32(seconds)) << 32) | fraction;
}

void put64(QByteArray &packet, int at, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        packet[at + i] = char(value >> (56 - 8 * i));
}

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({u"address"_s, u"Address to bind (loopback only)."_s, u"address"_s, u"127.0.0.1"_s});
    parser.addOption({u"port"_s, u"UDP port; 0 picks a free one."_s, u"port"_s, u"0"_s});
    parser.addOption({u"offset"_s, u"Seconds added to this machine's clock."_s, u"seconds"_s, u"0"_s});
    parser.addOption({u"mode"_s, u"answer, garbage, kiss, stale or silent."_s, u"mode"_s, u"answer"_s});
    parser.process(app);

    const QHostAddress address(parser.value(u"address"_s));
    if (!address.isLoopback()) {
        std::fprintf(stderr, "refusing to listen on a non-loopback address\n");
        return 2;
    }
    const QString mode = parser.value(u"mode"_s);
    const double offset = parser.value(u"offset"_s).toDouble();

    QUdpSocket socket;
    if (!socket.bind(address, quint16(parser.value(u"port"_s).toUInt()))) {
        std::fprintf(stderr, "bind failed: %s\n", qPrintable(socket.errorString()));
        return 1;
    }
    say("listening " + QByteArray::number(socket.localPort()));

    int requests = 0;
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram request = socket.receiveDatagram();
            const quint64 received = ntpNow(offset);
            say("request " + QByteArray::number(++requests));
            if (mode == u"silent"_s)
                continue;
            QByteArray reply;
            if (mode == u"garbage"_s) {
                reply = "this is not an NTP packet";
            } else {
                const QByteArray data = request.data();
                reply = QByteArray(48, '\0');
                reply[0] = char((0 << 6) | (4 << 3) | 4);
                reply[1] = char(mode == u"kiss"_s ? 0 : 2);
                reply[2] = 6;
                reply[3] = char(-20);
                reply[12] = 'T';
                reply[13] = 'E';
                reply[14] = 'S';
                reply[15] = 'T';
                put64(reply, 16, received);
                // Copy the client's transmit stamp into the originate field, unless asked to answer wrong.
                if (data.size() >= 48 && mode != u"stale"_s)
                    reply.replace(24, 8, data.mid(40, 8));
                put64(reply, 32, received);
                put64(reply, 40, ntpNow(offset));
            }
            socket.writeDatagram(reply, request.senderAddress(), quint16(request.senderPort()));
        }
    });
    return app.exec();
}

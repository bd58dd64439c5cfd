// Another program's web server on the machine: the same page for every request, on the address
// and port given, as a page of another origin comes to the till's browser.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>

namespace korvena::test {

class PageServer
{
public:
    explicit PageServer(QByteArray page);

    // Port 0: one of the system's choosing. False when the address and port cannot be bound.
    bool listen(const QHostAddress &address, quint16 port = 0);
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    // The requests answered so far.
    [[nodiscard]] int served() const { return m_served; }

private:
    QByteArray m_page;
    QTcpServer m_server;
    int m_served = 0;
};

} // namespace korvena::test

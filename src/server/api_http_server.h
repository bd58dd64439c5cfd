#pragma once

#include "server/router.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

namespace korvena {

// The HTTP server of the local API: our own pipeline in front of the router. Every request is
// copied, logged (method, URL, status, elapsed time; never header values or bodies), its path
// normalised and handed to the root router as a coroutine; the reply is written only while the
// client's connection is still there.
class ApiHttpServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    explicit ApiHttpServer(std::shared_ptr<const Router> router, QObject *parent = nullptr);

    // Listens with a request size guard on every connection; the bound port, 0 on failure.
    quint16 listenGuarded(const QHostAddress &address, quint16 port);
    // Why the last listenGuarded failed.
    [[nodiscard]] QString listenError() const { return m_listenError; }

    // The pipeline after the copy: normalisation, router, catch of anything a handler lets out.
    [[nodiscard]] static QCoro::Task<ApiResponse> process(std::shared_ptr<const Router> router, ApiRequest request);
    // "Connection: close", or HTTP/1.0 without keep-alive: the connection ends with the reply.
    [[nodiscard]] static bool closesAfterReply(const ApiRequest &request, bool http10);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    static QCoro::Task<> respond(std::shared_ptr<const Router> router, ApiRequest request,
                                 QHttpServerResponder responder, QPointer<QTcpSocket> socket, bool closeAfter);
    static void write(QHttpServerResponder &responder, const ApiResponse &response, bool withBody,
                      bool closing = false);

    std::shared_ptr<const Router> m_router;
    QString m_listenError;
};

} // namespace korvena

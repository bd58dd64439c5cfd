#include "services/card/pcsc_connection.h"

#include <QCoro/QCoroSignal>
#include <QFutureWatcher>

#include <winscard.h>

#include <cstdio>
#include <stdexcept>

namespace korvena::pcsc {

namespace {

constexpr DWORD maxAnswerSize = 65548;

[[noreturn]] void fail(const char *function, LONG status)
{
    char text[96];
    // pcsc-lite's LONG is 64 bits wide; the code itself fits 32.
    std::snprintf(text, sizeof text, "%s failed with error 0x%08x", function, static_cast<std::uint32_t>(status));
    throw std::runtime_error(text);
}

void check(const char *function, LONG status)
{
    if (status != SCARD_S_SUCCESS)
        fail(function, status);
}

SCARDCONTEXT contextOf(const Context &context)
{
    return static_cast<SCARDCONTEXT>(context.handle());
}

} // namespace

Context::Context()
{
    SCARDCONTEXT context = 0;
    check("SCardEstablishContext", SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context));
    m_handle = static_cast<std::intptr_t>(context);
}

Context::~Context()
{
    SCardReleaseContext(static_cast<SCARDCONTEXT>(m_handle));
}

QStringList Context::listReaders() const
{
    DWORD size = 0;
    LONG status = SCardListReaders(contextOf(*this), nullptr, nullptr, &size);
    if (status == SCARD_E_NO_READERS_AVAILABLE)
        return {};
    check("SCardListReaders", status);
    std::string buffer(size, '\0');
    status = SCardListReaders(contextOf(*this), nullptr, buffer.data(), &size);
    if (status == SCARD_E_NO_READERS_AVAILABLE)
        return {};
    check("SCardListReaders", status);
    buffer.resize(size);
    QStringList names;
    std::size_t start = 0;
    while (start < buffer.size()) {
        const std::size_t end = buffer.find('\0', start);
        const std::size_t stop = end == std::string::npos ? buffer.size() : end;
        if (stop > start)
            names.append(QString::fromUtf8(buffer.data() + start, static_cast<qsizetype>(stop - start)));
        start = stop + 1;
    }
    return names;
}

Card::Card(const Context &context, const QString &reader)
    : Card(context, reader, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD)
{
}

Card::Card(const Context &context, const QString &reader, unsigned long protocols, unsigned long disposition)
    : m_disposition(disposition)
{
    SCARDHANDLE card = 0;
    DWORD active = 0;
    check("SCardConnect", SCardConnect(contextOf(context), reader.toUtf8().constData(), SCARD_SHARE_SHARED,
                                       static_cast<DWORD>(protocols), &card, &active));
    m_handle = static_cast<std::intptr_t>(card);
    m_protocol = active;
    m_connected = true;
}

Card::Card(Card &&other) noexcept
    : m_handle(other.m_handle), m_protocol(other.m_protocol), m_disposition(other.m_disposition),
      m_connected(other.m_connected)
{
    other.m_connected = false;
}

Card Card::connectForReset(const Context &context, const QString &reader)
{
    return Card(context, reader, SCARD_PROTOCOL_T1, SCARD_RESET_CARD);
}

Card::~Card()
{
    if (m_connected)
        SCardDisconnect(static_cast<SCARDHANDLE>(m_handle), static_cast<DWORD>(m_disposition));
}

Bytes Card::transmit(const Bytes &command) const
{
    const SCARD_IO_REQUEST *pci = m_protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    Bytes answer(maxAnswerSize);
    DWORD length = maxAnswerSize;
    check("SCardTransmit", SCardTransmit(static_cast<SCARDHANDLE>(m_handle), pci, command.data(),
                                         static_cast<DWORD>(command.size()), nullptr, answer.data(), &length));
    answer.resize(length);
    return answer;
}

QThreadPool &pool()
{
    static QThreadPool *threads = [] {
        auto *p = new QThreadPool();
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *threads;
}

QCoro::Task<std::optional<QStringList>> listReadersWithin(std::chrono::milliseconds timeout)
{
    struct Outcome
    {
        QStringList names;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run(&pool(), []() -> Outcome {
        try {
            const Context context;
            return Outcome{context.listReaders(), nullptr};
        } catch (...) {
            return Outcome{{}, std::current_exception()};
        }
    });
    QFutureWatcher<Outcome> watcher;
    watcher.setFuture(future);
    if (!future.isFinished()) {
        const auto finished = co_await qCoro(&watcher, &QFutureWatcherBase::finished, timeout);
        if (!finished && !future.isFinished())
            co_return std::nullopt;
    }
    const Outcome outcome = future.result();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.names;
}

} // namespace korvena::pcsc

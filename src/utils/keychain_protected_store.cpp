/*
 * Carries out each store operation as one QtKeychain job: build it, await its finished signal
 * under a time limit, then sort its error code. A missing entry is an ordinary outcome for read
 * and remove; silence becomes a TimeoutException and other errors go through fail. isAvailable
 * runs the same kind of job as a probe, but answers false where the operations would throw.
 */
#include "utils/keychain_protected_store.h"

#include "models/exceptions/app_exception.h"
#include "utils/logger.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
const QString serviceName = u"korvena"_s;

template<typename Job>
std::unique_ptr<Job> makeJob(const QString &key)
{
    auto job = std::make_unique<Job>(serviceName);
    // QtKeychain jobs delete themselves after finishing by default; here the unique_ptr owns the
    // job, and its error and text are read after the finished signal.
    job->setAutoDelete(false);
    // Without a usable keychain the job must fail rather than keep the secret in plain settings.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Runs the job to its end; false when it did not finish in time.
QCoro::Task<bool> run(QKeychain::Job &job, std::chrono::milliseconds timeout)
{
    // start() only queues the work, so finished cannot be emitted before the await below is
    // listening for it.
    job.start();
    const auto finished = co_await qCoro(&job, &QKeychain::Job::finished, timeout);
    co_return finished.has_value();
}

[[noreturn]] void fail(const QKeychain::Job &job)
{
    throw GeneralException("Secret Service error " + std::to_string(int(job.error())) + ": "
                           + job.errorString().toStdString());
}

constexpr std::chrono::seconds operationTimeout{30};
} // namespace

QString KeychainProtectedStore::description() const
{
    return u"the Secret Service"_s;
}

QCoro::Task<std::optional<QString>> KeychainProtectedStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(key);
    if (!co_await run(*job, operationTimeout))
        throw TimeoutException("The Secret Service did not answer");
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return job->textData();
}

QCoro::Task<> KeychainProtectedStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    if (!co_await run(*job, operationTimeout))
        throw TimeoutException("The Secret Service did not answer");
    if (job->error() != QKeychain::NoError)
        fail(*job);
}

QCoro::Task<> KeychainProtectedStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(key);
    if (!co_await run(*job, operationTimeout))
        throw TimeoutException("The Secret Service did not answer");
    // An entry that is already gone counts as removed, so remove can be repeated.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}

QCoro::Task<bool> KeychainProtectedStore::isAvailable()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        co_return false; // no session bus to find a Secret Service on
    // The entry need not exist: EntryNotFound also proves that the service answers. The probe
    // waits 10 seconds, not the 30 of a real operation.
    auto job = makeJob<QKeychain::ReadPasswordJob>(u"app_encryption_key"_s);
    if (!co_await run(*job, probeTimeout))
        co_return false;
    const QKeychain::Error error = job->error();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        Logger::log(Logger::Level::info, u"Secret Service not usable: "_s + job->errorString());
    co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

} // namespace korvena

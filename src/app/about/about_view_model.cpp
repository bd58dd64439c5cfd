/*
 * Fills the About properties from two sources: CardReaderService, asked in a coroutine, and
 * DeviceInfo, read directly. Each load stores its values and clears its loading flag before it
 * signals, so QML reads a finished result. While a device value is empty, its getter gives a
 * placeholder.
 */
#include "app/about/about_view_model.h"

#include "services/card/card_reader_service.h"
#include "services/registry/service_locator.h"
#include "utils/detached_task.h"
#include "utils/device_info.h"

#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

QString orEmpty(const std::optional<std::string> &value)
{
    return value ? QString::fromStdString(*value) : QString();
}

} // namespace

AboutViewModel::AboutViewModel(QObject *parent) : QObject(parent) {}

QString AboutViewModel::version() const
{
    return QString::fromStdString(DeviceInfo::version());
}

QString AboutViewModel::buildNumber() const
{
    return QString::fromStdString(DeviceInfo::buildNumber());
}

QString AboutViewModel::model() const
{
    return m_model.isEmpty() ? tr("Unknown") : m_model;
}

QString AboutViewModel::os() const
{
    return m_os.isEmpty() ? tr("Unknown") : m_os;
}

QString AboutViewModel::serialNumber() const
{
    return m_serialNumber.isEmpty() ? u"N/A"_s : m_serialNumber;
}

void AboutViewModel::loadReaders()
{
    if (m_isLoadingReaders)
        return;
    m_isLoadingReaders = true;
    Q_EMIT readersChanged();
    // The pointer is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while captures would be gone with the temporary lambda after the first suspension.
    startDetached(
        [](QPointer<AboutViewModel> self) -> QCoro::Task<> {
            QStringList readers;
            try {
                const std::shared_ptr<CardReaderService> cardReader = serviceLocator().get<CardReaderService>();
                readers = co_await cardReader->getReaders();
            } catch (const std::exception &) {
                // Unreadable: the screen says no readers were found.
            }
            // The tab may have been closed during the wait; QPointer is null then.
            if (!self)
                co_return;
            self->m_readers = readers;
            self->m_isLoadingReaders = false;
            Q_EMIT self->readersChanged();
        }(QPointer(this)),
        "AboutViewModel.loadReaders");
}

void AboutViewModel::loadDeviceInfo()
{
    m_model = orEmpty(DeviceInfo::model());
    m_os = orEmpty(DeviceInfo::osDescription());
    m_serialNumber = orEmpty(DeviceInfo::deviceIdentifier());
    m_isLoadingDevice = false;
    Q_EMIT deviceChanged();
}

QString AboutViewModel::screenResolution(double width, double height, double pixelRatio)
{
    // Cut, not rounded: 1366 at a ratio of 1.1 is 1502.6 and gives "1502".
    const auto physical = [pixelRatio](double logical) {
        return QString::number(static_cast<long long>(std::trunc(logical * pixelRatio)));
    };
    return physical(width) + u" x "_s + physical(height);
}

} // namespace korvena

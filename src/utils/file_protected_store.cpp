#include "utils/file_protected_store.h"

#include "models/exceptions/app_exception.h"
#include "utils/durable_file.h"
#include "utils/json_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

using namespace Qt::StringLiterals;

namespace korvena {

FileProtectedStore::FileProtectedStore()
    : FileProtectedStore(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/protected_store.json"_s)
{
}

FileProtectedStore::FileProtectedStore(QString path) : m_path(std::move(path)) {}

QString FileProtectedStore::description() const
{
    return u"the private file "_s + m_path;
}

Json FileProtectedStore::load() const
{
    QFile file(m_path);
    if (!file.exists())
        return Json::object();
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException("Cannot read " + m_path.toStdString() + ": " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    Json entries;
    try {
        entries = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const std::exception &) {
        throw FormatException("The protected store file is damaged", m_path.toStdString());
    }
    if (!entries.is_object())
        throw FormatException("The protected store file is damaged", m_path.toStdString());
    return entries;
}

void FileProtectedStore::save(const Json &entries) const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw GeneralException("Cannot create " + folder.toStdString());
    // A crash mid-write of an earlier run may have left its temporary file here.
    static std::once_flag cleaned;
    std::call_once(cleaned, [&] { removeStrayTemporaryFiles(folder); });
    // Synced with its folder: the device serial number written on the first run must survive a
    // power cut. Owner-only from the first byte.
    writeFileDurably(m_path, QByteArray::fromStdString(writeJson(entries)), 0600);
}

QCoro::Task<std::optional<QString>> FileProtectedStore::read(QString key)
{
    const Json entries = load();
    const auto it = entries.find(key.toStdString());
    if (it == entries.end() || !it->is_string())
        co_return std::nullopt;
    co_return QString::fromStdString(it->get<std::string>());
}

QCoro::Task<> FileProtectedStore::write(QString key, QString value)
{
    Json entries = load();
    entries[key.toStdString()] = value.toStdString();
    save(entries);
    co_return;
}

QCoro::Task<> FileProtectedStore::remove(QString key)
{
    Json entries = load();
    if (entries.contains(key.toStdString())) {
        entries.erase(key.toStdString());
        save(entries);
    }
    co_return;
}

} // namespace korvena

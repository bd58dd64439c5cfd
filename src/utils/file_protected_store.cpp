#include "utils/file_protected_store.h"

#include "models/exceptions/app_exception.h"
#include "utils/durable_file.h"
#include "utils/json_writer.h"

#include <QDateTime>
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
    file.close();
    Json entries;
    try {
        entries = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const std::exception &) {
        entries = Json();
    }
    if (!entries.is_object()) {
        setAside();
        return Json::object();
    }
    return entries;
}

void FileProtectedStore::setAside() const
{
    // Kept for whoever wants to look into it; what it held is lost to this store, which starts
    // afresh (the device serial number has its copy).
    const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss"_s);
    QString aside = m_path + u".damaged-"_s + stamp;
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = m_path + u".damaged-"_s + stamp + u"-"_s + QString::number(n);
    if (!QFile::rename(m_path, aside))
        throw FormatException("The protected store file is damaged and cannot be set aside", m_path.toStdString());
    ProtectedStore::reportDamage("The protected store file " + m_path.toStdString()
                                 + " is damaged: set aside as " + aside.toStdString() + ", a new one is written");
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

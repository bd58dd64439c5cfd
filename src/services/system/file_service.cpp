/*
 * Resolves the per-user folders and does file work on paths made by joining a directory and a name
 * with "/". Both saving methods and the move write through one helper that makes the parent
 * folders first and then hands the bytes to the durable writer. Folders that cannot be made and
 * files that cannot be created, deleted or moved end in a GeneralException whose text carries the
 * path or name. The documents and downloads folders are looked up once per object and then
 * answered from its members.
 */
#include "services/system/file_service.h"

#include "utils/durable_file.h"

#include "models/exceptions/app_exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw GeneralException(message.toStdString());
}

void makeParents(const QString &file)
{
    // The absolute path lets a bare file name resolve against the working directory. mkpath also
    // succeeds when the folder is already there, so calling this again does no harm.
    const QString parent = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(parent))
        fail(u"Cannot create directory: "_s + parent);
}

void writeWhole(const QString &file, const QByteArray &bytes)
{
    makeParents(file);
    writeFileDurably(file, bytes);
}

QString readText(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        fail(u"Cannot open file: "_s + file + u" ("_s + in.errorString() + u")"_s);
    // Decodes as UTF-8, so only UTF-8 text comes through unchanged; invalid bytes turn into
    // replacement characters.
    return QString::fromUtf8(in.readAll());
}

} // namespace

QCoro::Task<QString> FileService::getAppRootDir()
{
    co_return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/KRVN"_s;
}

QCoro::Task<QString> FileService::createFolder(QString name, std::optional<QString> directory)
{
    // No co_await inside ?: - g++ 12 miscompiles it.
    QString base;
    if (directory)
        base = *directory;
    else
        base = co_await getAppRootDir();
    const QString path = base + u"/"_s + name;
    if (!QDir().mkpath(path))
        fail(u"Cannot create directory: "_s + path);
    co_return path;
}

QCoro::Task<QString> FileService::createFile(QString name, std::optional<QString> directory)
{
    // No co_await inside ?: - g++ 12 miscompiles it.
    QString base;
    if (directory)
        base = *directory;
    else
        base = co_await getAppRootDir();
    const QString path = base + u"/"_s + name;
    if (!QFileInfo::exists(path)) {
        makeParents(path);
        QFile file(path);
        // NewOnly makes the open fail when the file already exists. The second look accepts a file
        // that appeared between the check above and this open, so existing content is never
        // truncated.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !QFileInfo::exists(path))
            fail(u"Cannot create file: "_s + path + u" ("_s + file.errorString() + u")"_s);
    }
    co_return path;
}

QCoro::Task<> FileService::saveJsonContent(QString file, Json value)
{
    writeWhole(file, QByteArray::fromStdString(writeJson(value)));
    co_return;
}

QCoro::Task<> FileService::saveStringContent(QString file, QString text)
{
    writeWhole(file, text.toUtf8());
    co_return;
}

QCoro::Task<> FileService::deleteFile(QString name, QString directory)
{
    const QString path = directory + u"/"_s + name;
    if (QFileInfo::exists(path) && !QFile::remove(path))
        fail(u"Cannot delete file: "_s + path);
    co_return;
}

QCoro::Task<> FileService::moveFile(QString name, QString fromDirectory, QString toDirectory)
{
    const QString source = fromDirectory + u"/"_s + name;
    const QString target = toDirectory + u"/"_s + name;
    if (!QFileInfo::exists(source))
        fail(u"Source file does not exist: "_s + name);
    if (QFileInfo::exists(target) && !QFile::remove(target))
        fail(u"Cannot delete file: "_s + target);
    try {
        // The source is removed only after the target is written, so a failed write leaves the
        // source in place.
        writeWhole(target, readText(source).toUtf8());
        if (!QFile::remove(source))
            fail(u"Cannot delete file: "_s + source);
    } catch (const std::exception &e) {
        // A failed removal of the source is thrown inside the try as well, so its text ends up
        // behind this prefix.
        fail(u"Failed to move file "_s + name + u": "_s + QString::fromStdString(exceptionText(e)));
    }
    co_return;
}

QCoro::Task<QString> FileService::getAppDocumentsPath()
{
    if (!m_documentsPath)
        m_documentsPath = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // as_const hands over a const reference, so the remembered path is copied and cannot be moved
    // out of the member.
    co_return std::as_const(*m_documentsPath);
}

QCoro::Task<QString> FileService::getPublicDownloadsPath()
{
    if (!m_downloadsPath) {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // Qt can name a folder that does not exist, so only a real directory counts. The choice is
        // remembered: a downloads folder made after the fallback was taken is not noticed by this
        // object.
        if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
            m_downloadsPath = downloads;
        else
            m_downloadsPath = co_await getAppDocumentsPath();
    }
    co_return std::as_const(*m_downloadsPath);
}

} // namespace korvena

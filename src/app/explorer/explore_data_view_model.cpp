/*
 * Lists folders and reads files through runOffLoop() and publishes the results to QML as
 * properties. loadRootDirectory() takes the root from the environment and hands it to
 * loadDirectory(), which navigateUp() and openItem() use too, so they share its root check. Both
 * view models raise m_generation at every load and compare it after the co_await, which drops a
 * result that a later request has overtaken. The coroutines hold their object through a QPointer,
 * since it can be destroyed while the work runs.
 */
#include "app/explorer/explore_data_view_model.h"

#include "models/exceptions/app_exception.h"
#include "services/taxcore/env_service.h"
#include "services/registry/service_locator.h"
#include "utils/detached_task.h"
#include "utils/off_loop.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Holds either the entries or an error text: when error is set, items is empty.
struct Listing
{
    QVariantList items;
    QString error;
};

// The match is case-sensitive: "a.json" gives "json", but "A.JSON" gives "file".
QString kindOf(const QString &name)
{
    if (name.endsWith(u".json"_s))
        return u"json"_s;
    if (name.endsWith(u".txt"_s) || name.endsWith(u".log"_s))
        return u"text"_s;
    return u"file"_s;
}

// Folders first, then by the full path in character-code order.
Listing listFolder(const QString &folder)
{
    Listing listing;
    const QDir dir(folder);
    // entryInfoList() returns an empty list for a missing folder, which would then look like an
    // empty one.
    if (!dir.exists()) {
        listing.error = u"Error loading directory: FileSystemException: Directory listing failed, path = '"_s + folder
                        + u"' (No such file or directory)"_s;
        return listing;
    }
    // System also brings in entries such as sockets and broken links on Unix, for which isDir()
    // and isFile() are both false; openItem() ignores those.
    QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        if (a.isDir() != b.isDir())
            return a.isDir();
        return a.filePath() < b.filePath();
    });
    for (const QFileInfo &entry : entries) {
        const QString path = ExploreDataViewModel::cleanPath(entry.filePath());
        const QString name = path.section(u'/', -1);
        const bool isFolder = entry.isDir();
        const bool isFile = entry.isFile();
        listing.items << QVariantMap{{u"name"_s, name},
                                     {u"path"_s, path},
                                     {u"isFolder"_s, isFolder},
                                     {u"isFile"_s, isFile},
                                     {u"kind"_s, isFolder ? u"folder"_s : kindOf(name)}};
    }
    return listing;
}

// text stays empty whenever error is set.
struct Content
{
    QString text;
    QString error;
};

Content readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, u"FileSystemException: Cannot open file, path = '"_s + path + u"' ("_s + file.errorString() + u")"_s};
    const QByteArray bytes = file.readAll();
    // Stateless makes a sequence cut off at the end of the file count as an error, instead of
    // being kept for a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return {{}, u"FormatException: Invalid UTF-8 byte sequence"_s};
    return {std::move(text), {}};
}

// Plain functions, so that no lambda is captured inside the coroutines that await them.
QCoro::Task<Listing> listOffLoop(QString folder)
{
    // The lambda owns the path, because the parameter is gone once this function returns, possibly
    // before the work has run.
    return runOffLoop([folder = std::move(folder)] { return listFolder(folder); });
}

QCoro::Task<Content> readOffLoop(QString path)
{
    return runOffLoop([path = std::move(path)] { return readUtf8(path); });
}

} // namespace

ExploreDataViewModel::ExploreDataViewModel(QObject *parent) : QObject(parent) {}

QString ExploreDataViewModel::cleanPath(const QString &path)
{
    // Works on the text of the path, so the folder need not exist: "/a/b/../c" becomes "/a/c".
    return QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

bool ExploreDataViewModel::isWithinRoot(const QString &root, const QString &folder)
{
    const QString cleanRoot = cleanPath(root);
    const QString cleanFolder = cleanPath(folder);
    if (cleanFolder == cleanRoot)
        return true;
    // The slash keeps siblings out: with the root "/data/a", "/data/ab" fails and "/data/a/b"
    // passes. The root "/" already ends in one.
    const QString prefix = cleanRoot.endsWith(u'/') ? cleanRoot : cleanRoot + u'/';
    return cleanFolder.startsWith(prefix);
}

void ExploreDataViewModel::showError(const QString &message)
{
    m_errorMessage = message;
    m_isLoading = false;
    Q_EMIT changed();
}

void ExploreDataViewModel::loadRootDirectory()
{
    m_isLoading = true;
    m_errorMessage.clear();
    // Raised before the checks below, so that a listing still running cannot replace the error
    // they show.
    ++m_generation;
    Q_EMIT changed();
    try {
        if (!serviceLocator().isRegistered<EnvService>()) {
            showError(u"Environment not initialized"_s);
            return;
        }
        const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
        if (!env->isEnvInitialized()) {
            showError(u"Environment not initialized"_s);
            return;
        }
        // Set before loadDirectory(), which compares its folder with m_root; the root itself
        // passes.
        m_root = cleanPath(env->currentEnv().hostFolder);
        loadDirectory(*m_root);
    } catch (const std::exception &e) {
        showError(u"Error loading data: "_s + QString::fromStdString(exceptionText(e)));
    }
}

void ExploreDataViewModel::loadDirectory(const QString &folder)
{
    m_isLoading = true;
    m_errorMessage.clear();
    // Taken before the root check, so a refused folder also discards a listing still under way.
    const int generation = ++m_generation;
    Q_EMIT changed();
    const QString target = cleanPath(folder);
    if (m_root && !isWithinRoot(*m_root, target)) {
        showError(u"Access denied: Cannot navigate outside environment root"_s);
        return;
    }
    // The lambda captures nothing and gets its values as parameters, which the coroutine frame
    // copies; captures would be gone with the lambda object after the first suspension.
    startDetached(
        [](QPointer<ExploreDataViewModel> self, QString target, int generation) -> QCoro::Task<> {
            QCoro::Task<Listing> listed = listOffLoop(target);
            const Listing listing = co_await std::move(listed);
            // Applied only while the explorer is shown and no later listing started.
            if (!self || self->m_generation != generation)
                co_return;
            // On an error m_current and m_items keep the previous folder, so navigation can go on
            // from there.
            if (!listing.error.isEmpty()) {
                self->showError(listing.error);
                co_return;
            }
            self->m_current = target;
            self->m_items = listing.items;
            self->m_isLoading = false;
            Q_EMIT self->changed();
        }(QPointer(this), target, generation),
        "ExploreDataViewModel.loadDirectory");
}

void ExploreDataViewModel::navigateUp()
{
    // canGoUp() also makes sure that m_current and m_root hold values, which the lines below
    // dereference.
    if (!canGoUp())
        return;
    const QString parent = cleanPath(*m_current + u"/.."_s);
    if (isWithinRoot(*m_root, parent))
        loadDirectory(parent);
}

void ExploreDataViewModel::openItem(int index)
{
    // An index outside the present list, such as -1, is ignored.
    if (index < 0 || index >= m_items.size())
        return;
    const QVariantMap item = m_items.at(index).toMap();
    if (item.value(u"isFolder"_s).toBool())
        loadDirectory(item.value(u"path"_s).toString());
    else if (item.value(u"isFile"_s).toBool())
        Q_EMIT fileRequested(item.value(u"path"_s).toString(), item.value(u"name"_s).toString());
}

void FileContentViewModel::setPath(const QString &path)
{
    // Setting the same path again does not read the file anew.
    if (path == m_path)
        return;
    m_path = path;
    Q_EMIT pathChanged();
    load();
}

QString FileContentViewModel::name() const
{
    return m_path.section(u'/', -1);
}

void FileContentViewModel::load()
{
    m_isLoading = true;
    m_text.clear();
    m_errorMessage.clear();
    const int generation = ++m_generation;
    Q_EMIT changed();
    startDetached(
        [](QPointer<FileContentViewModel> self, QString path, int generation) -> QCoro::Task<> {
            QCoro::Task<Content> reading = readOffLoop(path);
            const Content content = co_await std::move(reading);
            // A later load() has raised m_generation, so this content may belong to a file no
            // longer shown.
            if (!self || self->m_generation != generation)
                co_return;
            self->m_text = content.text;
            if (!content.error.isEmpty())
                self->m_errorMessage = u"Error reading file: "_s + content.error;
            self->m_isLoading = false;
            Q_EMIT self->changed();
        }(QPointer(this), m_path, generation),
        "FileContentViewModel.load");
}

} // namespace korvena

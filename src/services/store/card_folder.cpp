/*
 * Makes, names, reads and writes what lies in a card's folder. createContents sets up the files
 * and data folders, the path helpers give locations inside, and writeDataFile puts a JSON document
 * under a checked id into one of the data folders. Its Json overload serialises and passes on to
 * the text overload, which checks, writes and, for a response, records the total counter in
 * StoredInvoiceIndex.
 */
#include "services/store/card_folder.h"

#include "models/exceptions/app_exception.h"
#include "services/registry/service_locator.h"
#include "services/store/stored_invoice_index.h"
#include "services/system/file_service.h"
#include "utils/durable_file.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

const std::vector<ConfigFileType> &createdFiles()
{
    static const std::vector<ConfigFileType> files{ConfigFileType::env, ConfigFileType::commands,
                                                   ConfigFileType::rates, ConfigFileType::config};
    return files;
}

std::vector<QString> dataFolderNames()
{
    return {u"outbox"_s, QString::fromStdString(DataTypeX::sentFolder), u"response"_s, u"bad"_s, u"trash"_s};
}

} // namespace

bool CardFolder::isPlainFolderName(const std::string &name)
{
    // Both kinds of slash are refused on every platform, so a name cannot turn into a path on one
    // of them. "a..b" passes, ".." does not.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Splits at each slash and joins the parts again if they are all plain names. "host/v1/" splits
// into "host", "v1" and "", loses the empty end and gives "host/v1"; "host//v1" and "host/../v1"
// give nullopt.
std::optional<std::string> CardFolder::hostFolderPath(const std::string &host)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = host.find('/', start);
        segments.push_back(host.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // One trailing slash is forgiven. An empty host stays a single empty segment and is refused
    // below, as is "host//", which still ends in an empty one.
    if (segments.size() > 1 && segments.back().empty())
        segments.pop_back();
    std::string path;
    for (const std::string &segment : segments) {
        if (!isPlainFolderName(segment))
            return std::nullopt;
        path += (path.empty() ? "" : "/") + segment;
    }
    return path;
}

// Each item has its own try, so a failure is logged and the rest are still made. The result is
// true if each of the four files and five folders was found on disk after its creation. The
// parameters are values because the coroutine may outlive the caller's strings.
QCoro::Task<bool> CardFolder::createContents(QString uidFolder, std::string uid)
{
    auto files = serviceLocator().get<FileService>();
    bool complete = true;
    // The file service works synchronously underneath, so "concurrently" is one after the other.
    for (const ConfigFileType type : createdFiles()) {
        try {
            const QString name = QString::fromStdString(ConfigFileTypeX::fileName(type, uid));
            const QString path = co_await files->createFile(name, uidFolder);
            complete = complete && QFileInfo(path).isFile();
        } catch (const std::exception &e) {
            Logger::warning("[EnvService.initEnvironment] " + exceptionText(e));
            complete = false;
        }
    }
    for (const QString &name : dataFolderNames()) {
        try {
            const QString path = co_await files->createFolder(name, uidFolder);
            complete = complete && QFileInfo(path).isDir();
        } catch (const std::exception &e) {
            Logger::warning("[EnvService.initEnvironment] " + exceptionText(e));
            complete = false;
        }
    }
    co_return complete;
}

QString CardFolder::appFile(const QString &uidFolder, const std::string &uid, ConfigFileType type)
{
    return uidFolder + u"/"_s + QString::fromStdString(ConfigFileTypeX::fileName(type, uid));
}

QString CardFolder::dataFolder(const QString &uidFolder, DataType type)
{
    return uidFolder + u"/"_s + QString::fromStdString(DataTypeX::name(type));
}

// This is the path writeDataFile uses for an outbox package with the same number as its id.
QString CardFolder::outboxPackagePath(const QString &uidFolder, const std::string &invoiceNumber)
{
    return dataFolder(uidFolder, DataType::outbox) + u"/"_s + QString::fromStdString(invoiceNumber) + u".json"_s;
}

QString CardFolder::readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException("Cannot open file: " + path.toStdString() + " (" + file.errorString().toStdString() + ")");
    // An empty file gives an empty string, while one that cannot be opened throws above. Bytes
    // that are not valid UTF-8 become replacement characters.
    return QString::fromUtf8(file.readAll());
}

bool CardFolder::isSafeFileId(const std::string &id)
{
    if (id.empty())
        return false;
    for (const char c : id) {
        // Plain ASCII ranges keep the result independent of the locale. The dot is excluded, so
        // "AB12-57" passes and "a.b" does not.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

void CardFolder::writeDataFile(const QString &uidFolder, DataType type, const std::string &id, const Json &json)
{
    std::optional<std::int64_t> totalCounter;
    // The counter is taken from the parsed document to spare a second parse. If it is missing or
    // not an integer it stays empty, and the other overload then parses the text itself.
    if (type == DataType::response && json.is_object()) {
        const auto result = json.find("result");
        if (result != json.end() && result->is_object() && result->contains("totalCounter")
            && result->at("totalCounter").is_number_integer())
            totalCounter = result->at("totalCounter").get<std::int64_t>();
    }
    writeDataFile(uidFolder, type, id, QByteArray::fromStdString(writeJson(json)), totalCounter);
}

void CardFolder::writeDataFile(const QString &uidFolder, DataType type, const std::string &id, const QByteArray &text,
                               std::optional<std::int64_t> totalCounter)
{
    if (!isSafeFileId(id))
        throw GeneralException("Invalid file name: " + id);
    const QString folder = dataFolder(uidFolder, type);
    const QString path = folder + u"/"_s + QString::fromStdString(id) + u".json"_s;
    // A package never takes the place of another invoice's; a stored invoice is replaced by a
    // later one of the same request id.
    const auto write = type == DataType::outbox ? writeNewFileDurably : writeFileDurably;
    // If the data folder exists, the failure has another cause and is passed on. If the card
    // folder itself is gone, it is not made anew and the failure is passed on too. Otherwise the
    // one missing level is made and the write tried once more.
    try {
        write(path, text, 0644);
    } catch (const GeneralException &) {
        // The folders are made with the card folder; one removed since is made again.
        if (QFileInfo::exists(folder) || !QDir(uidFolder).exists())
            throw;
        if (!QDir(uidFolder).mkdir(QString::fromStdString(DataTypeX::name(type))))
            throw GeneralException("Cannot create directory: " + folder.toStdString());
        write(path, text, 0644);
    }
    // The file is already written at this point, so trouble with the index is logged and does not
    // fail the call.
    if (type == DataType::response) {
        // Its counter ranks it among the stored invoices; text that is no invoice ranks nowhere.
        try {
            if (!totalCounter) {
                const Json invoice = parseJson(std::string_view(text.constData(), std::size_t(text.size())));
                totalCounter = invoice.at("result").at("totalCounter").get<std::int64_t>();
            }
            StoredInvoiceIndex::instance().recordWritten(path, *totalCounter);
        } catch (const std::exception &e) {
            Logger::warning("[CardFolder.writeDataFile] " + path.toStdString() + ": " + e.what());
        }
    }
}

} // namespace korvena

#pragma once

#include "models/data/config_file_type.h"
#include "models/data/data_type.h"
#include "utils/json_writer.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace korvena {

// A card's folder in the fiscal file store, <root>/<host>/<uid>/, and the files written into it:
// the per-card files, and the data folders "outbox", "sent", "response", "bad" and "trash".
class CardFolder
{
public:
    // The folder path under the data root that a certificate's host text names: one folder per
    // "/"-separated segment ("host:8443/api" is two levels; a trailing "/" adds none). None when a
    // segment could leave the data root.
    [[nodiscard]] static std::optional<std::string> hostFolderPath(const std::string &host);
    // A UID names one folder: never a separator, "." or "..".
    [[nodiscard]] static bool isPlainFolderName(const std::string &name);
    // Creates the four per-card files and the five data folders in that card folder; existing
    // files keep their content. True when all of them exist.
    [[nodiscard]] static QCoro::Task<bool> createContents(QString uidFolder, std::string uid);

    // <uidFolder>/<uid><ending of type>
    [[nodiscard]] static QString appFile(const QString &uidFolder, const std::string &uid, ConfigFileType type);
    // <uidFolder>/<folder of type>
    [[nodiscard]] static QString dataFolder(const QString &uidFolder, DataType type);
    // <uidFolder>/outbox/<invoiceNumber>.json
    [[nodiscard]] static QString outboxPackagePath(const QString &uidFolder, const std::string &invoiceNumber);
    // A file of the card folder, whole; GeneralException when it cannot be opened.
    [[nodiscard]] static QString readText(const QString &path);

    // A stored file's id: letters, digits, "-" and "_" only, so it can never name another folder.
    [[nodiscard]] static bool isSafeFileId(const std::string &id);
    // <uidFolder>/<folder of type>/<id>.json, written whole and synced to disk before returning.
    // Throws GeneralException for an unsafe id or a failed write, NameTakenError when a package's
    // name already holds another content (which stays).
    static void writeDataFile(const QString &uidFolder, DataType type, const std::string &id, const Json &json);
    // The same with the JSON text already written. A stored invoice's total counter, when the
    // caller knows it, spares reading it back out of the text.
    static void writeDataFile(const QString &uidFolder, DataType type, const std::string &id, const QByteArray &text,
                              std::optional<std::int64_t> totalCounter = std::nullopt);
};

} // namespace korvena

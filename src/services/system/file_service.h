#pragma once

#include "utils/json_writer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace korvena {

// The application's data root, the user's documents and downloads folders, and the few file
// operations the fiscal file store needs. Paths are joined with "/".
class FileService
{
public:
    // "KRVN" in the per-user application data folder; not created here.
    [[nodiscard]] QCoro::Task<QString> getAppRootDir();
    // directory/name, made with its parents; the directory defaults to the data root.
    [[nodiscard]] QCoro::Task<QString> createFolder(QString name, std::optional<QString> directory = std::nullopt);
    // directory/name, made empty with its parents when missing; an existing file is kept.
    [[nodiscard]] QCoro::Task<QString> createFile(QString name, std::optional<QString> directory = std::nullopt);
    // Replace the whole content (written to a temporary file and renamed over the target).
    [[nodiscard]] QCoro::Task<> saveJsonContent(QString file, Json value);
    [[nodiscard]] QCoro::Task<> saveStringContent(QString file, QString text);
    // A missing file is no error.
    [[nodiscard]] QCoro::Task<> deleteFile(QString name, QString directory);
    [[nodiscard]] QCoro::Task<> moveFile(QString name, QString fromDirectory, QString toDirectory);
    [[nodiscard]] QCoro::Task<QString> getAppDocumentsPath();
    // The downloads folder when the platform has one that exists, else the documents folder.
    [[nodiscard]] QCoro::Task<QString> getPublicDownloadsPath();

private:
    std::optional<QString> m_documentsPath;
    std::optional<QString> m_downloadsPath;
};

} // namespace korvena

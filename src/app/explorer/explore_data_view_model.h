#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace korvena {

// The read-only browser of the current environment's host folder (the card folders with their
// files, invoices and packages). Navigation never leaves the root: paths are cleaned, absolute
// and use "/"; a folder is inside when it is the root or starts with the root and "/". Texts are
// English in every language.
class ExploreDataViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    Q_PROPERTY(QString currentDirectory READ currentDirectory NOTIFY changed)
    Q_PROPERTY(QString rootDirectory READ rootDirectory NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY changed)
    Q_PROPERTY(bool hasLocation READ hasLocation NOTIFY changed)

public:
    explicit ExploreDataViewModel(QObject *parent = nullptr);

    // Each entry: "name", "path", "isFolder", "isFile", "kind" ("folder", "json", "text", "file").
    [[nodiscard]] QVariantList items() const { return m_items; }
    [[nodiscard]] QString currentDirectory() const { return m_current.value_or(QString()); }
    [[nodiscard]] QString rootDirectory() const { return m_root.value_or(QString()); }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] QString errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool hasLocation() const { return m_current && m_root; }
    [[nodiscard]] bool canGoUp() const { return hasLocation() && *m_current != *m_root; }

    // Also "Retry": starts again at the root.
    Q_INVOKABLE void loadRootDirectory();
    Q_INVOKABLE void loadDirectory(const QString &folder);
    Q_INVOKABLE void navigateUp();
    // A folder is listed; a file asks for the viewer (fileRequested); anything else does nothing.
    Q_INVOKABLE void openItem(int index);

    // The root or below it, compared as cleaned absolute paths.
    [[nodiscard]] static bool isWithinRoot(const QString &root, const QString &folder);
    [[nodiscard]] static QString cleanPath(const QString &path);

Q_SIGNALS:
    void changed();
    void fileRequested(const QString &path, const QString &name);

private:
    void showError(const QString &message);

    QVariantList m_items;
    std::optional<QString> m_current;
    std::optional<QString> m_root;
    bool m_isLoading = true;
    QString m_errorMessage;
    int m_generation = 0; // a listing applies only when no later one started
};

// The viewer of one file: its whole content as UTF-8 text, or "Error reading file: " + why.
class FileContentViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QString name READ name NOTIFY pathChanged)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    explicit FileContentViewModel(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] QString path() const { return m_path; }
    void setPath(const QString &path);
    [[nodiscard]] QString name() const;
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] QString errorMessage() const { return m_errorMessage; }

Q_SIGNALS:
    void pathChanged();
    void changed();

private:
    void load();

    QString m_path;
    QString m_text;
    bool m_isLoading = true;
    QString m_errorMessage;
    int m_generation = 0;
};

} // namespace korvena

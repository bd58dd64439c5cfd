#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

class QQmlEngine;
class QJSEngine;
class QTranslator;

namespace korvena {

// The active language of the interface, "en" or "sr". Every compiled text file of the module
// (":/i18n/korvena_<group>_<language>.qm") is loaded for it, the toolkit's own texts follow
// QLocale (Serbian in Latin script for "sr") and the engine retranslates every binding.
class LocaleController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)

public:
    // Not default-constructible on purpose: QML would then build the singleton without its
    // engine, and a language change would leave every QML text as it was.
    explicit LocaleController(QQmlEngine *engine, QObject *parent = nullptr);
    ~LocaleController() override;
    static LocaleController *create(QQmlEngine *engine, QJSEngine *);

    [[nodiscard]] QString language() const { return m_language; }

    // Only the language code counts ("sr-Latn-RS" is "sr"); any code but "sr" means English.
    Q_INVOKABLE void setLanguage(const QString &code);
    // Reads "app_language" once; no value or a failed read keeps English.
    Q_INVOKABLE void loadSavedLanguage();

    // The QLocale the toolkit uses for a language code.
    [[nodiscard]] static QLocale localeFor(const QString &language);

Q_SIGNALS:
    void languageChanged();

private:
    QCoro::Task<> readSavedLanguage(std::shared_ptr<bool> alive);
    void installTranslators();

    QQmlEngine *m_engine = nullptr;
    QString m_language = QStringLiteral("en");
    std::vector<std::unique_ptr<QTranslator>> m_translators;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace korvena

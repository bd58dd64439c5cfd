/*
 * Switches the program between Serbian and English by replacing the installed translators and the
 * default locale, then has QML evaluate its texts again. The saved language is read asynchronously
 * and goes through the same setLanguage() as a choice made by the user. A shared flag tells that
 * read whether the controller still exists.
 */
#include "l10n/locale_controller.h"

#include "services/registry/service_locator.h"
#include "services/system/secure_storage_service.h"
#include "utils/detached_task.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QQmlEngine>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace korvena {

LocaleController::LocaleController(QQmlEngine *engine, QObject *parent) : QObject(parent), m_engine(engine)
{
    installTranslators();
}

LocaleController::~LocaleController()
{
    *m_alive = false;
    // The application holds plain pointers to the translators, so they are taken out before the
    // list that owns them is destroyed.
    for (const auto &translator : m_translators)
        QCoreApplication::removeTranslator(translator.get());
}

LocaleController *LocaleController::create(QQmlEngine *engine, QJSEngine *)
{
    return new LocaleController(engine);
}

QLocale LocaleController::localeFor(const QString &language)
{
    // QLocale("sr") is Cyrillic: month and day names must come in Latin script.
    if (language == u"sr"_s)
        return QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

void LocaleController::setLanguage(const QString &code)
{
    // Keeps the part before the first hyphen or underscore, in lower case: "sr-Latn-RS" and
    // "SR_rs" give "sr", and anything else, such as "de", gives "en".
    const QString language = code.section(u'-', 0, 0).section(u'_', 0, 0).toLower() == u"sr"_s ? u"sr"_s : u"en"_s;
    if (language == m_language)
        return;
    m_language = language;
    // The translators must be in place before the engine evaluates its texts again, or it would
    // fetch the old ones.
    installTranslators();
    if (m_engine)
        m_engine->retranslate();
    Q_EMIT languageChanged();
}

void LocaleController::installTranslators()
{
    for (const auto &translator : m_translators)
        QCoreApplication::removeTranslator(translator.get());
    m_translators.clear();
    QLocale::setDefault(localeFor(m_language));
    const QDir folder(u":/i18n"_s);
    // Matches by suffix, such as "*_en.qm", in name order. Qt asks the translator installed last
    // first, so a later file name wins when two translate the same text.
    const QStringList files = folder.entryList({u"*_"_s + m_language + u".qm"_s}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        auto translator = std::make_unique<QTranslator>();
        // A file that fails to load or install is skipped and its translator freed; the others
        // still apply.
        if (translator->load(folder.filePath(file)) && QCoreApplication::installTranslator(translator.get()))
            m_translators.push_back(std::move(translator));
    }
}

void LocaleController::loadSavedLanguage()
{
    startDetached(readSavedLanguage(m_alive), "MyApp.loadSavedLanguage");
}

// The flag is taken by value, so the coroutine shares ownership of it and can read it after the
// controller is gone.
QCoro::Task<> LocaleController::readSavedLanguage(std::shared_ptr<bool> alive)
{
    std::optional<QString> saved;
    try {
        saved = co_await serviceLocator().get<SecureStorageService>()->getLanguage();
    } catch (...) {
        Logger::debug("The saved language could not be read; the interface stays in English");
        co_return;
    }
    // The controller may have been destroyed during the wait, so the flag is tested before any
    // member is used.
    if (saved && *alive)
        setLanguage(*saved);
}

} // namespace korvena

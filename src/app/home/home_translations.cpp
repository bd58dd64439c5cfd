/*
 * Installs the translators for the Home texts in an order that matters: Qt asks the last installed
 * one first, so Serbian wins and English fills its gaps.
 */
#include "app/home/home_translations.h"

#include "utils/logger.h"

#include <QCoreApplication>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

void load(QTranslator &translator, const QString &language)
{
    // Removed before loading, so a failed load leaves this translator uninstalled.
    QCoreApplication::removeTranslator(&translator);
    if (!translator.load(u":/i18n/home_"_s + language + u".qm"_s)) {
        Logger::warning("Home texts for " + language.toStdString() + " not found");
        return;
    }
    QCoreApplication::installTranslator(&translator);
}

} // namespace

void HomeTranslations::install(const QString &languageCode)
{
    // Made once and kept for the process: the application holds on to installed translators.
    static QTranslator *english = new QTranslator();
    static QTranslator *serbian = new QTranslator();
    load(*english, u"en"_s);
    // Needed when the language goes from "sr" to another: only English stays.
    QCoreApplication::removeTranslator(serbian);
    if (languageCode == u"sr"_s)
        load(*serbian, u"sr"_s);
}

} // namespace korvena

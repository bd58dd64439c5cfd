#pragma once

#include "app/home/home_translations.h"
#include "support/fake_clock.h"

#include <QCoreApplication>
#include <QString>
#include <QTranslator>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

namespace korvena::test {

using namespace Qt::StringLiterals;

// Puts the Home tab's texts of one language in place for the life of the object; English after.
class HomeLanguage
{
public:
    explicit HomeLanguage(const QString &language) { HomeTranslations::install(language); }
    ~HomeLanguage() { HomeTranslations::install(u"en"_s); }
};

// Runs what the models queued (stream deliveries, detached checks).
inline void settle()
{
    FakeClock::processEvents();
    FakeClock::processEvents();
}

// The texts of a sheet's items, in order, for comparing with what the sheet must show.
inline QStringList sheetLines(const QVariantMap &sheet)
{
    QStringList lines{sheet.value(u"title"_s).toString()};
    const QVariantList items = sheet.value(u"items"_s).toList();
    for (const QVariant &entry : items) {
        const QVariantMap item = entry.toMap();
        const QString kind = item.value(u"kind"_s).toString();
        if (kind == u"labelValue"_s)
            lines.append(item.value(u"label"_s).toString() + u" = "_s + item.value(u"value"_s).toString());
        else if (kind == u"divider"_s)
            lines.append(u"--"_s);
        else if (kind == u"step"_s)
            lines.append(item.value(u"number"_s).toString() + (item.value(u"done"_s).toBool() ? u"[x] "_s : u"[ ] "_s)
                         + item.value(u"text"_s).toString());
        else if (kind == u"reader"_s)
            lines.append((item.value(u"selected"_s).toBool() ? u"(*) "_s : u"( ) "_s) + item.value(u"name"_s).toString());
        else
            lines.append(item.value(u"text"_s).toString());
    }
    return lines;
}

} // namespace korvena::test

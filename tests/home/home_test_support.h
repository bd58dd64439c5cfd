#pragma once

#include "l10n/locale_controller.h"
#include "services/system/dialog_service.h"
#include "support/fake_clock.h"

#include <QCoreApplication>
#include <QString>
#include <QTranslator>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace korvena::test {

using namespace Qt::StringLiterals;

// The program's texts as the language controller installs them, English unless a test says.
inline LocaleController &testLocale()
{
    static LocaleController *controller = new LocaleController(nullptr);
    return *controller;
}

// Puts the texts of one language in place for the life of the object; English after.
class HomeLanguage
{
public:
    explicit HomeLanguage(const QString &language) { testLocale().setLanguage(language); }
    ~HomeLanguage() { testLocale().setLanguage(u"en"_s); }
};

// Stands in for the application's dialog host: records what is opened and shown; a test answers
// the open dialog as the user would.
class FakePresenter : public DialogService::Presenter
{
public:
    struct Opened
    {
        int id = 0;
        QString kind;
        QVariantMap arguments;
        bool answered = false;
    };

    FakePresenter() { DialogService::setPresenter(this); }
    ~FakePresenter() override { DialogService::setPresenter(nullptr); }
    FakePresenter(const FakePresenter &) = delete;
    FakePresenter &operator=(const FakePresenter &) = delete;

    void open(int id, const QString &kind, const QVariantMap &arguments) override
    {
        opened.append({id, kind, arguments});
    }
    void showSnackBar(const QString &text) override { snackBars.append(text); }

    [[nodiscard]] int openCount() const
    {
        return int(std::count_if(opened.begin(), opened.end(), [](const Opened &o) { return !o.answered; }));
    }
    // Closes the last dialog still open with what it hands back (a PIN, or nothing for Close).
    void answer(const QVariant &result = {})
    {
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
            if (!it->answered) {
                it->answered = true;
                DialogService::reportClosed(it->id, result);
                return;
            }
        }
        ADD_FAILURE() << "no dialog open";
    }

    QList<Opened> opened;
    QStringList snackBars;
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

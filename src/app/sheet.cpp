/*
 * Collects a sheet's header and items as plain variant maps that QML can read without knowing this
 * class. Each item method packs its arguments into one map with a "kind" and passes it to add(),
 * which appends it, so items appear in call order. toMap() then joins header and items into the
 * map that is handed out.
 */
#include "app/sheet.h"

using namespace Qt::StringLiterals;

namespace korvena {

Sheet::Sheet(QString icon, QString title, QString colorRole)
    : m_icon(std::move(icon)), m_title(std::move(title)), m_colorRole(std::move(colorRole))
{
}

Sheet &Sheet::add(QVariantMap item)
{
    m_items.append(std::move(item));
    // Returning the sheet lets calls be chained.
    return *this;
}

Sheet &Sheet::labelValue(QString icon, QString iconColor, QString label, QString value, bool copyable,
                         QString valueColor)
{
    return add({{u"kind"_s, u"labelValue"_s},
                {u"icon"_s, std::move(icon)},
                {u"iconColor"_s, std::move(iconColor)},
                {u"label"_s, std::move(label)},
                {u"value"_s, std::move(value)},
                {u"valueColor"_s, std::move(valueColor)},
                {u"copyable"_s, copyable}});
}

Sheet &Sheet::status(const QString &label, bool condition, const QString &whenTrue, const QString &whenFalse)
{
    // One colour serves both icon and value, so the two cannot disagree.
    const QString color = condition ? u"success"_s : u"error"_s;
    return labelValue(condition ? u"check_circle"_s : u"cancel"_s, color, label, condition ? whenTrue : whenFalse,
                      false, color);
}

Sheet &Sheet::info(QString icon, QString iconColor, QString text)
{
    return add({{u"kind"_s, u"info"_s},
                {u"icon"_s, std::move(icon)},
                {u"iconColor"_s, std::move(iconColor)},
                {u"text"_s, std::move(text)}});
}

Sheet &Sheet::divider()
{
    return add({{u"kind"_s, u"divider"_s}});
}

Sheet &Sheet::text(QString text, bool monospace)
{
    // The same field layout serves both kinds; only "kind" tells the view which font to use.
    return add({{u"kind"_s, monospace ? u"mono"_s : u"text"_s}, {u"text"_s, std::move(text)}});
}

Sheet &Sheet::step(int number, QString text, bool done)
{
    return add({{u"kind"_s, u"step"_s}, {u"number"_s, number}, {u"text"_s, std::move(text)}, {u"done"_s, done}});
}

Sheet &Sheet::reader(QString name, bool selected)
{
    return add({{u"kind"_s, u"reader"_s}, {u"name"_s, std::move(name)}, {u"selected"_s, selected}});
}

Sheet &Sheet::action(QString icon, QString text, QString action)
{
    return add({{u"kind"_s, u"action"_s},
                {u"icon"_s, std::move(icon)},
                {u"text"_s, std::move(text)},
                {u"action"_s, std::move(action)}});
}

QVariantMap Sheet::toMap() const
{
    // The map holds its own copy of the list, so items added afterwards do not appear in it.
    return {{u"icon"_s, m_icon}, {u"title"_s, m_title}, {u"colorRole"_s, m_colorRole}, {u"items"_s, m_items}};
}

} // namespace korvena

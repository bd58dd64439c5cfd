#pragma once

#include <QObject>

namespace korvena {

// Tells a view model that the application's texts changed language (a translator was installed
// or removed), so that it hands QML its C++ texts again; QML's own texts follow the engine.
class LanguageChangeWatch : public QObject
{
    Q_OBJECT

public:
    explicit LanguageChangeWatch(QObject *parent = nullptr);

Q_SIGNALS:
    void languageChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace korvena

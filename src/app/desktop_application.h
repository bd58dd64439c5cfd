#pragma once

#include <QObject>

#include <memory>

class QQmlApplicationEngine;

namespace korvena {

// The user interface of the program: the QML engine with the Material style, the icon font,
// the toolkit's error hook and the root window, handed to the window and tray service.
class DesktopApplication : public QObject
{
    Q_OBJECT

public:
    DesktopApplication();
    ~DesktopApplication() override;

    // Loads the root window and prepares window and tray; false when the window could not be built.
    bool start();

    [[nodiscard]] QQmlApplicationEngine &engine() { return *m_engine; }

    // The style, fonts and import path every engine of ours (program, tests, screenshots) uses.
    static void prepareToolkit();
    static void prepareEngine(QQmlApplicationEngine &engine);

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

} // namespace korvena

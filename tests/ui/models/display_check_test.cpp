/*
 * Checks isDisplayAvailable() against combinations of the environment variables that select a
 * display, with a listening QLocalServer in place of a Wayland compositor. Each case sets its
 * variables through scoped objects that undo themselves when the iteration ends, so the final
 * check sees the test run's own environment again.
 */
#include "app/display_check.h"

#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvena::test {
namespace {

// Sets or, given nullopt, unsets a variable for the object's lifetime. The name is kept as a
// pointer, so it must outlive the object; string literals do.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const std::optional<QByteArray> &value) : m_name(name)
    {
        // Remembers unset apart from empty, so the destructor can remove a variable that did not
        // exist before.
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<QByteArray> m_saved;
};

TEST(DisplayCheckTest, NoServerMeansNoDisplay)
{
    // Declared before the server, so the socket is closed before its directory is removed.
    QTemporaryDir runtime;
    QLocalServer wayland;
    ASSERT_TRUE(wayland.listen(runtime.filePath(QStringLiteral("wayland-test"))));
    struct Case { const char *name; std::optional<QByteArray> platform, x11, wayland; bool available; };
    for (const Case &c : std::vector<Case>{
             {"nothing set", std::nullopt, std::nullopt, std::nullopt, false},
             {"X display without a server", std::nullopt, ":987", std::nullopt, false},
             {"Wayland socket that answers", std::nullopt, std::nullopt, "wayland-test", true},
             {"Wayland name without a socket", std::nullopt, std::nullopt, "wayland-none", false},
             {"offscreen needs none", "offscreen", std::nullopt, std::nullopt, true},
             {"xcb without a server", "xcb", ":987", "wayland-test", false},
         }) {
        SCOPED_TRACE(c.name);
        // In the last case the Wayland socket would answer, but the platform named here is xcb, so
        // only the X display counts.
        ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
        ScopedEnv x11("DISPLAY", c.x11);
        ScopedEnv waylandDisplay("WAYLAND_DISPLAY", c.wayland);
        ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        EXPECT_EQ(isDisplayAvailable(), c.available);
    }
    // The private Xvfb of this test run answers.
    EXPECT_TRUE(isDisplayAvailable());
}

} // namespace
} // namespace korvena::test

#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>

namespace korvena::test {

// Points HOME and the XDG folders at a fresh temporary folder for the life of the object, so
// QStandardPaths answers inside it; restores the previous values afterwards.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        set("HOME", m_dir.path());
        set("XDG_DATA_HOME", m_dir.path() + QStringLiteral("/.local/share"));
        set("XDG_CONFIG_HOME", m_dir.path() + QStringLiteral("/.config"));
        set("XDG_CACHE_HOME", m_dir.path() + QStringLiteral("/.cache"));
        set("XDG_STATE_HOME", m_dir.path() + QStringLiteral("/.local/state"));
    }
    ~TemporaryHome()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    [[nodiscard]] QString path() const { return m_dir.path(); }

private:
    void set(const char *name, const QString &value)
    {
        if (!m_saved.contains(name))
            m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
        qputenv(name, value.toLocal8Bit());
    }

    QTemporaryDir m_dir;
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

} // namespace korvena::test

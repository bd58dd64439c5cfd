#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvena::testing {

// Client of the virtual card's control socket (see tools/virtual_card/control.h for the protocol).
// Every call is one short blocking request; failures throw std::runtime_error.
class VirtualCardControl
{
public:
    explicit VirtualCardControl(std::filesystem::path socketPath);

    struct LoggedApdu
    {
        std::vector<std::uint8_t> command;
        std::vector<std::uint8_t> answer; // data + SW1 SW2 as sent to the reader
    };

    // The next count commands with this INS (and CLA, when given) are answered sw (after data).
    void scriptStatus(int ins, std::uint16_t sw, int count = 1, std::optional<int> cla = {},
                      const std::vector<std::uint8_t> &data = {});
    // Answers longer than size bytes go out as 61xx parts; 0 ends it (then only Le splits answers).
    void splitAnswers(int size);
    // The next command with this INS is answered 6C xx once: xx = le, or the real answer's length.
    void wrongLengthOnce(int ins, std::optional<int> le = {});
    void clearHooks();
    // The card waits this long before each answer, and signatureMs instead before a signature's;
    // 0, 0 answers at once again. Not cleared by clearHooks.
    void setPace(double answerMs, double signatureMs);
    // Every command of the PKI applet waits this long instead (0: as the others).
    void setPkiPace(double ms);

    [[nodiscard]] std::vector<LoggedApdu> log();
    void clearLog();

    // Removal closes the reader connection; insertion connects again. pcscd notices within ~0.5 s.
    void remove();
    void insert();
    [[nodiscard]] bool isInserted();
    // This card is pulled and `other` pushed into its reader between two presence polls: the
    // reader's connection passes to `other` open all along, so pcscd reports neither a removal nor
    // an insertion and its count of card events stays; this card is then out of every reader.
    void handOverTo(const VirtualCardControl &other);

    // The card's persistent state (the state file's JSON) and changes to it.
    [[nodiscard]] nlohmann::ordered_json state();
    void setVersion(const std::string &version);
    // valueJson is JSON text: "0", "true", "\"1234\"" (a bare word is taken as text too).
    void set(const std::string &key, const std::string &valueJson);

    // One raw request line; returns the reply's payload after "ok".
    std::string request(const std::string &line);

    [[nodiscard]] const std::filesystem::path &socketPath() const { return m_socketPath; }

private:
    std::filesystem::path m_socketPath;
};

[[nodiscard]] std::string toHex(const std::vector<std::uint8_t> &bytes);
[[nodiscard]] std::vector<std::uint8_t> fromHex(const std::string &hex);

} // namespace korvena::testing

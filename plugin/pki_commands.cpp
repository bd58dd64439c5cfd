/*
 * Builds the byte commands for the card and runs them through the reader. The builder functions
 * only assemble bytes and touch no card; the SmartCardReader methods send them through SendCommand
 * or SendChained, check the status word and leave a text in m_lastError on failure. The version
 * text from GetSEVersion is meant to be handed to SelectPkiApplet, since it decides which applet
 * name is selected. Signing takes several commands in a row on the same connection, so the caller
 * must hold the card for all of them.
 */
#include "plugin/pki_commands.h"

#include "plugin/debug_output.h"

#include <charconv>
#include <cstdio>

namespace pavise {

namespace {

// Data bytes per command, kept below 255 so that the length fits into the single length byte.
constexpr std::size_t chainPartSize = 250;
const std::string signPrefix = "[SmartCardReader::SignData] ";

// The last two bytes as four hex digits: an answer ending in 69 85 gives "6985". The answer must
// have at least two bytes; callers check this first.
std::string statusText(const Bytes &answer)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x", answer[answer.size() - 2], answer.back());
    return text;
}

// True from 3.1.1 on: 3.1.0 is old, while 3.1.1, 3.2.0 and 4.0.0 are new.
bool isNewApplet(const Version &v)
{
    return v.major > 3 || (v.major == 3 && v.minor > 1) || (v.major == 3 && v.minor == 1 && v.patch >= 1);
}

} // namespace

Bytes BuildGetVersion()
{
    return {0x88, 0x08, 0x04, 0x00, 0x00};
}

// SELECT by name with an 11-byte name (0x0B), of which only the last two bytes depend on the
// version. A text that cannot be parsed counts as 0.0.0 and so selects the old name.
Bytes BuildSelectPkiApplet(const std::string &version)
{
    const bool isNew = isNewApplet(ParseVersion(version));
    return {0x00, 0xA4, 0x04, 0x00, 0x0B, 0xA0, 0x00, 0x00, 0x03, 0x97, 0x42, 0x54, 0x46, 0x59,
            static_cast<std::uint8_t>(isNew ? 0x00 : 0x02), static_cast<std::uint8_t>(isNew ? 0x09 : 0x01)};
}

// VERIFY with the PIN's characters as they are, without filling up: "1234" becomes 00 20 00 80 04
// 31 32 33 34. Transmit hides everything after the fifth byte in the log, so the PIN must not move
// further forward.
Bytes BuildVerifyPin(const std::string &pin)
{
    Bytes apdu;
    apdu.reserve(5 + pin.size());
    apdu.assign({0x00, 0x20, 0x00, 0x80, static_cast<std::uint8_t>(pin.size())});
    for (char c : pin)
        apdu.push_back(static_cast<std::uint8_t>(c));
    return apdu;
}

// GET DATA for the object with tag DF24. The closing 00 asks for as much as the card will give;
// longer answers are collected by SendCommand.
Bytes BuildExportCertificate()
{
    return {0x00, 0xCB, 0xA0, 0x10, 0x04, 0x5C, 0x02, 0xDF, 0x24, 0x00};
}

Bytes BuildGetDataDF20()
{
    return {0x00, 0xCB, 0xA0, 0x00, 0x04, 0x5C, 0x02, 0xDF, 0x20, 0x00};
}

// The six data bytes are two fields: 80 with the algorithm, which use_padding chooses, and 84 with
// the key reference 81.
Bytes BuildMseSet(bool use_padding)
{
    return {0x00, 0x22, 0x41, 0xB6, 0x06, 0x80, 0x01, static_cast<std::uint8_t>(use_padding ? 0x17 : 0x57),
            0x84, 0x01, 0x81};
}

// One command holding all the data, whose size must fit into the single length byte; SignData
// comes here with at most 250 bytes.
Bytes BuildPsoCds(const Bytes &data)
{
    if (data.empty())
        return {0x00, 0x2A, 0x9E, 0x9A, 0x00};
    Bytes apdu;
    apdu.reserve(6 + data.size());
    apdu.assign({0x00, 0x2A, 0x9E, 0x9A, static_cast<std::uint8_t>(data.size())});
    for (std::uint8_t b : data)
        apdu.push_back(b);
    apdu.push_back(0x00);
    return apdu;
}

// Splits the data into commands of up to 250 bytes. Class byte 10 says that more follows, and only
// the last part has class 00 and the closing 00 that asks for the answer. 600 bytes give parts of
// 250, 250 and 100; empty data gives no part at all.
std::vector<Bytes> BuildPsoCdsChain(const Bytes &data)
{
    std::vector<Bytes> parts;
    for (std::size_t offset = 0; offset < data.size(); offset += chainPartSize) {
        const std::size_t length = std::min(chainPartSize, data.size() - offset);
        const bool last = offset + length == data.size();
        Bytes part;
        part.reserve(6 + length);
        part.assign({static_cast<std::uint8_t>(last ? 0x00 : 0x10), 0x2A, 0x9E, 0x9A,
                     static_cast<std::uint8_t>(length)});
        for (std::size_t i = offset; i < offset + length; ++i)
            part.push_back(data[i]);
        if (last)
            part.push_back(0x00);
        parts.push_back(std::move(part));
    }
    return parts;
}

// Reads three big-endian 32-bit numbers: 00 00 00 03, 00 00 00 01, 00 00 00 02 gives "3.1.2".
// Fewer than 12 data bytes give "0.0.0", which later selects the old applet name.
std::string ParseSEVersion(const Bytes &answer)
{
    const Bytes data = ResponseData(answer);
    if (data.size() < 12)
        return "0.0.0";
    auto word = [&data](std::size_t at) {
        // Widened to unsigned before the shift, as a byte of 0x80 or more shifted by 24 would not
        // fit into an int.
        return static_cast<std::int32_t>(std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16
                                         | std::uint32_t(data[at + 2]) << 8 | std::uint32_t(data[at + 3]));
    };
    return std::to_string(word(0)) + "." + std::to_string(word(4)) + "." + std::to_string(word(8));
}

// Reads up to three numbers parted by dots and stops at the first thing that does not fit, leaving
// the rest at 0: "3.1" gives 3.1.0, "3.x.2" gives 3.0.0, and text after the third number is
// ignored.
Version ParseVersion(const std::string &version)
{
    Version v;
    int *fields[] = {&v.major, &v.minor, &v.patch};
    const char *p = version.data();
    const char *end = version.data() + version.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.')
                break;
            ++p;
        }
        auto [next, ec] = std::from_chars(p, end, *fields[i]);
        if (ec != std::errc()) {
            *fields[i] = 0;
            break;
        }
        p = next;
    }
    return v;
}

std::string SmartCardReader::GetSEVersion()
{
    const Bytes answer = SendCommand(BuildGetVersion());
    if (!IsSuccess(answer)) {
        m_lastError = "Failed to get SE version";
        return {};
    }
    return ParseSEVersion(answer);
}

bool SmartCardReader::SelectPkiApplet(const std::string &version)
{
    const Bytes answer = SendCommand(BuildSelectPkiApplet(version));
    // An empty answer means that the sending failed and m_lastError already tells why, so that
    // text is kept. VerifyPin and ExportCertificate do the same.
    if (answer.empty())
        return false;
    if (!IsSuccess(answer)) {
        m_lastError = "Failed to select PKI applet";
        return false;
    }
    return true;
}

bool SmartCardReader::VerifyPin(const std::string &pin)
{
    const Bytes answer = SendCommand(BuildVerifyPin(pin));
    if (answer.empty())
        return false;
    if (!IsSuccess(answer)) {
        m_lastError = "PIN verification failed";
        return false;
    }
    return true;
}

Bytes SmartCardReader::ExportCertificate()
{
    const Bytes answer = SendCommand(BuildExportCertificate());
    if (answer.empty())
        return {};
    if (!IsSuccess(answer)) {
        m_lastError = "Failed to export certificate";
        return {};
    }
    return ResponseData(answer);
}

// Sets the algorithm, reads object DF20, then sends the data to be signed. The applet must be
// selected and the PIN verified before. Returns the signature without the status word, or empty on
// failure.
Bytes SmartCardReader::SignData(const Bytes &data, bool use_padding)
{
    DebugOutput::write(signPrefix + "Called with data_size=" + std::to_string(data.size())
                       + ", use_padding=" + (use_padding ? "true" : "false") + "\n");
    const Bytes mse = SendCommand(BuildMseSet(use_padding));
    if (!IsSuccess(mse)) {
        std::string text = "Failed to set signing algorithm, SW=";
        if (mse.size() >= 2)
            text += statusText(mse);
        m_lastError = text;
        DebugOutput::write(signPrefix + text + "\n");
        return {};
    }
    DebugOutput::write(signPrefix + "Algorithm set successfully\n");

    (void)SendCommand(BuildGetDataDF20()); // its answer is of no use here

    // With use_padding even short data goes through the chain builder, which then yields a single
    // last part.
    const bool chained = data.size() > chainPartSize || use_padding;
    DebugOutput::write(signPrefix + "Sending sign command (chained=" + (chained ? "true" : "false") + ")\n");
    Bytes answer;
    if (!chained) {
        answer = SendCommand(BuildPsoCds(data));
    } else {
        const std::vector<Bytes> parts = BuildPsoCdsChain(data);
        DebugOutput::write(signPrefix + "Chained sign: " + std::to_string(parts.size()) + " commands\n");
        answer = SendChained(parts);
    }
    DebugOutput::write(signPrefix + "Sign response size: " + std::to_string(answer.size()) + "\n");
    if (IsSuccess(answer)) {
        DebugOutput::write(signPrefix + "Signing successful\n");
        // IsSuccess has made sure that there are two bytes to cut off.
        return Bytes(answer.begin(), answer.end() - 2);
    }
    if (!answer.empty()) {
        const std::string text
            = "Signing failed with SW=" + (answer.size() >= 2 ? statusText(answer) : "unknown (response too short)");
        m_lastError = text;
        DebugOutput::write(signPrefix + text + "\n");
        return {};
    }
    // A text left by the reader says more than the general one, which only fills the gap.
    if (m_lastError.empty())
        m_lastError = "Sign command returned empty response";
    DebugOutput::write(signPrefix + "Empty response, error: " + m_lastError + "\n");
    return {};
}

} // namespace pavise

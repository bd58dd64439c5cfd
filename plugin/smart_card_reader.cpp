/*
 * Keeps one PC/SC context and at most one card connection, and turns a command into the card's
 * complete answer. SendCommand is the usual way in: it sends through Transmit, repeats the command
 * when the card names another length, and lets GetResponse collect an answer that comes in pieces.
 * Answers keep their two status bytes at the end; an empty one means failure, with the reason in
 * m_lastError. ListReaders and Connect set up the context themselves and renew it once if the
 * PC/SC service has gone, whereas a command on an open connection is not retried that way.
 */
#include "plugin/smart_card_reader.h"

#include "plugin/debug_output.h"

#include <PCSC/pcsclite.h>

#include <cstdio>

namespace pavise {

namespace {

constexpr std::size_t logLimit = 64;
constexpr std::uint8_t insVerify = 0x20;
// A card that never stops answering 61xx must not keep the platform thread forever.
constexpr int maxGetResponses = 1024;

// What an old context gives once pcscd has gone (and perhaps come back): a new one is needed.
bool serviceGone(LONG rc)
{
    return rc == SCARD_E_NO_SERVICE || rc == SCARD_E_SERVICE_STOPPED || rc == SCARD_E_INVALID_HANDLE;
}

} // namespace

// Only the status 90 00 counts as success; an empty or one-byte answer does not.
bool IsSuccess(const Bytes &answer)
{
    return answer.size() >= 2 && answer[answer.size() - 2] == 0x90 && answer.back() == 0x00;
}

// Status 61xx: the second byte says how much is still waiting. sw2 may be null, and is written
// only when the result is true.
bool HasMoreData(const Bytes &answer, std::uint8_t *sw2)
{
    if (answer.size() < 2 || answer[answer.size() - 2] != 0x61)
        return false;
    if (sw2)
        *sw2 = answer.back();
    return true;
}

// Status 6Cxx: the second byte is the length the card wants to be asked for.
bool HasWrongLength(const Bytes &answer, std::uint8_t *sw2)
{
    if (answer.size() < 2 || answer[answer.size() - 2] != 0x6C)
        return false;
    if (sw2)
        *sw2 = answer.back();
    return true;
}

// Cuts off the status word. An answer of two bytes or fewer holds no data and gives an empty
// result.
Bytes ResponseData(const Bytes &answer)
{
    if (answer.size() < 3)
        return {};
    return Bytes(answer.begin(), answer.end() - 2);
}

Bytes BuildGetResponse(std::uint8_t length)
{
    return {0x00, 0xC0, 0x00, 0x00, length};
}

// A limit of 0 means no limit. Bytes from index maskFrom on are written as "**", so their number
// stays visible but not their value.
std::string BytesToHex(const Bytes &bytes, std::size_t limit, std::size_t maskFrom)
{
    static const char digits[] = "0123456789abcdef";
    const std::size_t count = (limit == 0 || limit >= bytes.size()) ? bytes.size() : limit;
    std::string text;
    text.reserve(count * 3 + 32);
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += ' ';
        if (i >= maskFrom) {
            text += "**";
        } else {
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 0x0f];
        }
    }
    if (count < bytes.size()) {
        char total[32];
        std::snprintf(total, sizeof total, "%zx", bytes.size());
        text += " ... (";
        text += total;
        text += " bytes total)";
    }
    return text;
}

// The card handle belongs to the context, so it is given up first. SCARD_LEAVE_CARD lets the card
// go without a reset.
SmartCardReader::~SmartCardReader()
{
    if (m_connected)
        SCardDisconnect(m_card, SCARD_LEAVE_CARD);
    if (m_contextEstablished)
        SCardReleaseContext(m_context);
}

// Does nothing when a context is already held, so callers may call it before every use.
bool SmartCardReader::EstablishContext()
{
    if (m_contextEstablished)
        return true;
    const LONG rc = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_context);
    if (rc != SCARD_S_SUCCESS) {
        SetError("SCardEstablishContext", rc);
        return false;
    }
    m_contextEstablished = true;
    return true;
}

// Drops the card connection along with the old context, since its handle is worthless without it.
// The results of both calls are ignored, as the service they speak to may be gone. Afterwards the
// reader is not connected.
bool SmartCardReader::EstablishContextAgain()
{
    if (m_connected) {
        SCardDisconnect(m_card, SCARD_LEAVE_CARD);
        m_card = 0;
        m_connected = false;
    }
    if (m_contextEstablished)
        SCardReleaseContext(m_context);
    m_contextEstablished = false;
    m_context = 0;
    DebugOutput::write("[SmartCardReader] PC/SC service gone: establishing a new context\n");
    return EstablishContext();
}

std::vector<std::string> SmartCardReader::ListReaders()
{
    if (!m_contextEstablished && !EstablishContext())
        return {};
    // With SCARD_AUTOALLOCATE the library allocates the list and writes its address into names,
    // which is why a pointer to the pointer is passed; SCardFreeMemory gives it back below.
    LPSTR names = nullptr;
    DWORD length = SCARD_AUTOALLOCATE;
    LONG rc = SCardListReaders(m_context, nullptr, reinterpret_cast<LPSTR>(&names), &length);
    if (serviceGone(rc) && EstablishContextAgain()) {
        // The first call may have overwritten the length, so the request for allocation is set
        // again.
        length = SCARD_AUTOALLOCATE;
        rc = SCardListReaders(m_context, nullptr, reinterpret_cast<LPSTR>(&names), &length);
    }
    if (rc != SCARD_S_SUCCESS) {
        SetError("SCardListReaders", rc);
        return {};
    }
    // pcsc-lite hands out UTF-8 already: a multi-string ended by an empty entry.
    std::vector<std::string> result;
    // Steps from one terminated name to the next: "A", "B" and an empty entry give two names. The
    // length bounds the walk too.
    for (const char *p = names; p && *p && p < names + length; p += std::char_traits<char>::length(p) + 1)
        result.emplace_back(p);
    SCardFreeMemory(m_context, names);
    return result;
}

bool SmartCardReader::Connect(const std::string &readerName)
{
    if (!m_contextEstablished && !EstablishContext())
        return false;
    // One connection at a time: an earlier one is closed, even to the same reader.
    if (m_connected) {
        SCardDisconnect(m_card, SCARD_LEAVE_CARD);
        m_card = 0;
    }
    m_connected = false;
    DWORD protocol = 0;
    LONG rc = SCardConnect(m_context, readerName.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                           &m_card, &protocol);
    if (serviceGone(rc) && EstablishContextAgain())
        rc = SCardConnect(m_context, readerName.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                          &m_card, &protocol);
    // Kept for Transmit, which must send with the protocol agreed on here.
    m_protocol = static_cast<std::uint32_t>(protocol);
    if (rc != SCARD_S_SUCCESS) {
        m_card = 0;
        SetError("SCardConnect", rc);
        return false;
    }
    m_connected = true;
    return true;
}

// Tells how often cards have come and gone in the reader, so that two equal values mean the same
// card stayed in. Gives no value when not connected or when the query fails.
std::optional<std::uint32_t> SmartCardReader::CardEvents()
{
    if (!m_connected) {
        m_lastError = "Not connected to reader";
        return std::nullopt;
    }
    char name[MAX_READERNAME];
    DWORD nameLength = sizeof name;
    DWORD state = 0;
    DWORD protocol = 0;
    BYTE atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr;
    const LONG rc = SCardStatus(m_card, name, &nameLength, &state, &protocol, atr, &atrLength);
    if (rc != SCARD_S_SUCCESS) {
        SetError("SCardStatus", rc);
        return std::nullopt;
    }
    // pcsc-lite keeps the event counter above the lower 16 state bits: 0x00050034 gives 5.
    return static_cast<std::uint32_t>(state >> 16);
}

void SmartCardReader::Disconnect()
{
    if (m_connected && m_card != 0) {
        SCardDisconnect(m_card, SCARD_LEAVE_CARD);
        m_card = 0;
    }
    m_connected = false;
}

Bytes SmartCardReader::Transmit(const Bytes &apdu)
{
    if (!m_connected) {
        m_lastError = "Not connected to reader";
        return {};
    }
    // Checked before each single command, so a long exchange stops as soon as its turn is lost
    // instead of mixing with another's commands.
    if (!m_turns.stillHeld()) {
        m_lastError = "The card was not done within the card session's bound: its turn was given up";
        DebugOutput::write("[APDU ERR] " + m_lastError + "\n");
        return {};
    }
    // Hides the PIN in the log: after the five header bytes of a VERIFY command only "**" is
    // written.
    const bool isVerify = apdu.size() > 1 && apdu[1] == insVerify;
    DebugOutput::write("[APDU TX] " + BytesToHex(apdu, logLimit, isVerify ? 5 : SIZE_MAX) + "\n");

    const SCARD_IO_REQUEST *pci = m_protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    // The longest short answer: 256 data bytes and the two status bytes.
    Bytes answer(258);
    DWORD length = static_cast<DWORD>(answer.size());
    const LONG rc = SCardTransmit(m_card, pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, answer.data(),
                                  &length);
    if (rc != SCARD_S_SUCCESS) {
        SetError("SCardTransmit", rc);
        DebugOutput::write("[APDU ERR] SCardTransmit failed: " + m_lastError + "\n");
        return {};
    }
    answer.resize(length);
    DebugOutput::write("[APDU RX] " + BytesToHex(answer, logLimit) + "\n");
    return answer;
}

Bytes SmartCardReader::SendCommand(const Bytes &apdu)
{
    Bytes answer = Transmit(apdu);
    if (answer.empty())
        return answer;
    std::uint8_t sw2 = 0;
    if (HasWrongLength(answer, &sw2) && !apdu.empty()) {
        Bytes corrected = apdu;
        // The last byte is the requested length: a command ending in 00 and answered with 6C 10 is
        // sent again ending in 10.
        corrected.back() = sw2;
        answer = Transmit(corrected);
        if (answer.empty())
            return answer;
    }
    if (HasMoreData(answer))
        return GetResponse(answer);
    return answer;
}

// Joins the pieces and ends with the final status word only. 256 bytes with 61 10, then 16 bytes
// with 90 00, become 272 bytes followed by 90 00.
Bytes SmartCardReader::GetResponse(const Bytes &firstAnswer)
{
    Bytes result = ResponseData(firstAnswer);
    Bytes current = firstAnswer;
    std::uint8_t sw2 = 0;
    int rounds = 0;
    while (HasMoreData(current, &sw2)) {
        if (++rounds > maxGetResponses) {
            m_lastError = "Card did not finish its answer";
            return {};
        }
        // Goes through Transmit and not SendCommand, which would itself start collecting on the
        // next 61xx.
        current = Transmit(BuildGetResponse(sw2));
        if (current.empty())
            return {};
        const Bytes data = ResponseData(current);
        result.insert(result.end(), data.begin(), data.end());
    }
    if (current.size() >= 2) {
        result.push_back(current[current.size() - 2]);
        result.push_back(current.back());
    }
    return result;
}

// Sends the parts in order. Each but the last must be answered with 90 00, or the rest is not
// sent; the last answer is returned whatever its status, for the caller to judge.
Bytes SmartCardReader::SendChained(const std::vector<Bytes> &parts)
{
    if (parts.empty())
        return {};
    Bytes answer;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        answer = SendCommand(parts[i]);
        if (answer.empty())
            return {};
        if (i + 1 < parts.size() && !IsSuccess(answer)) {
            m_lastError = "Chained command failed";
            return {};
        }
    }
    return answer;
}

void SmartCardReader::SetError(const std::string &operation, LONG code)
{
    // pcsc-lite's LONG is 64 bits wide; the codes are 32-bit values.
    const auto value = static_cast<std::uint32_t>(code);
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    // Gives for example "SCardConnect failed with error 0x8010000c (No smart card in reader)";
    // codes not listed below get no addition.
    m_lastError = operation + " failed with error 0x" + text;
    switch (value) {
    case 0x8010000CU:
        m_lastError += " (No smart card in reader)";
        break;
    case 0x8010001DU:
        m_lastError += " (Smart Card service not running)";
        break;
    case 0x8010002EU:
        m_lastError += " (No readers available)";
        break;
    case 0x8010002FU:
        m_lastError += " (Communication error)";
        break;
    case 0x80100068U:
        m_lastError += " (Card was reset)";
        break;
    case 0x80100069U:
        m_lastError += " (Card was removed)";
        break;
    default:
        break;
    }
}

} // namespace pavise

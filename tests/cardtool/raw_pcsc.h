/*
 * Gives the card tests a direct line to the virtual card: byte helpers, a connection class, a
 * fixture and ready-made command APDUs. A test sends one of the commands through the connection
 * and takes the answer apart with the helpers, which treat the last two bytes as the status word.
 * The connection's close decides what the next one meets: the card is left as it is unless a reset
 * was asked for, which the fixture does before each test.
 */
#pragma once

// Raw pcsc-lite calls for the card tests: deliberately no korvena code on this path.

#include "support/pcsc_harness.h"

#include <winscard.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvena::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t statusWord(const Bytes &answer)
{
    // The shift binds tighter than the OR, so an answer ending in 90 00 gives 0x9000. An answer
    // too short to hold a status word gives 0.
    return answer.size() < 2 ? 0 : static_cast<std::uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
}

inline Bytes dataOf(const Bytes &answer)
{
    return answer.size() < 2 ? Bytes{} : Bytes(answer.begin(), answer.end() - 2);
}

inline Bytes readFile(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields an empty vector, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One context and one shared connection to a reader.
class RawCard
{
public:
    explicit RawCard(const std::string &reader)
    {
        check(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_context), "SCardEstablishContext");
        check(SCardConnect(m_context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                           &m_card, &m_protocol),
              "SCardConnect");
    }
    ~RawCard()
    {
        if (m_card)
            SCardDisconnect(m_card, m_disposition);
        SCardReleaseContext(m_context);
    }
    // A copy would disconnect the same card handle and release the same context a second time.
    RawCard(const RawCard &) = delete;
    RawCard &operator=(const RawCard &) = delete;

    // Resets the card when this connection closes (clears the card's RAM).
    void resetOnClose() { m_disposition = SCARD_RESET_CARD; }

    LONG transmitStatus(const Bytes &command, Bytes &answer)
    {
        // Extended-length commands such as exportCert can bring back 65536 data bytes plus the
        // status word, 65538 in all, which this buffer holds. The length goes in as capacity and
        // comes back as the bytes received.
        answer.assign(65548, 0);
        DWORD length = static_cast<DWORD>(answer.size());
        const SCARD_IO_REQUEST *pci = m_protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
        const LONG rv = SCardTransmit(m_card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                      answer.data(), &length);
        answer.resize(rv == SCARD_S_SUCCESS ? length : 0);
        return rv;
    }

    Bytes transmit(const Bytes &command)
    {
        Bytes answer;
        check(transmitStatus(command, answer), "SCardTransmit");
        return answer;
    }

    // Transmit, then fetch 61xx remainders with GET RESPONSE.
    Bytes exchange(const Bytes &command)
    {
        Bytes answer = transmit(command);
        Bytes data = dataOf(answer);
        int rounds = 0;
        // A status of 61 10 leads to 00 C0 00 00 10, asking for 16 more bytes. The counter stops a
        // card that keeps answering 61xx after 99 fetches; the last status, whatever it is, is
        // then appended to the collected data.
        while (answer.size() >= 2 && answer[answer.size() - 2] == 0x61 && ++rounds < 100) {
            answer = transmit({0x00, 0xC0, 0x00, 0x00, answer.back()});
            data = concat(data, dataOf(answer));
        }
        data.push_back(static_cast<std::uint8_t>(statusWord(answer) >> 8));
        data.push_back(static_cast<std::uint8_t>(statusWord(answer)));
        return data;
    }

    [[nodiscard]] DWORD protocol() const { return m_protocol; }
    [[nodiscard]] SCARDCONTEXT context() const { return m_context; }

    static void check(LONG rv, const char *what)
    {
        if (rv != SCARD_S_SUCCESS)
            throw std::runtime_error(std::string(what) + " failed: " + pcsc_stringify_error(rv));
    }

private:
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    DWORD m_protocol = 0;
    DWORD m_disposition = SCARD_LEAVE_CARD;
};

// One isolated pcscd with one card for the whole test program.
class CardTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { PcscHarness::shared().startWithRetries(); }
    void SetUp() override
    {
        card().clearHooks();
        card().clearLog();
        card().setVersion("3.2.2");
        card().set("pinTriesLeft", "5");
        // Each test starts with a card fresh from reset: nothing selected, no PIN verified.
        RawCard(reader()).resetOnClose();
    }

    static PcscHarness &harness() { return PcscHarness::shared(); }
    static VirtualCardControl &card() { return harness().card(0); }
    static std::string reader() { return harness().readerName(0); }
};

inline const Bytes selectFiscal = {0x00, 0xA4, 0x04, 0x00, 0x10, 0xA0, 0x00, 0x00, 0x07, 0x48, 0x46, 0x4A, 0x49,
                                   0x2D, 0x54, 0x61, 0x78, 0x43, 0x6F, 0x72, 0x65, 0x00};
inline const Bytes seVersion = {0x88, 0x08, 0x04, 0x00, 0x00};
inline const Bytes amountStatus = {0x88, 0x14, 0x04, 0x00, 0x00};
inline const Bytes pinTries = {0x88, 0x16, 0x04, 0x00, 0x00};
// Seven bytes make this an extended-length command: the three closing zeros ask for up to 65536
// bytes, where the single closing zero of the five-byte commands asks for up to 256.
inline const Bytes exportCert = {0x88, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00};
inline const Bytes exportBackendKey = {0x88, 0x07, 0x04, 0x00, 0x00, 0x00, 0x00};
inline const Bytes readLastInvoice = {0x88, 0x15, 0x04, 0x00, 0x00, 0x00, 0x00};
inline const Bytes startAudit = {0x88, 0x21, 0x04, 0x00, 0x00, 0x00, 0x00};

inline Bytes pinVerify(const Bytes &pin)
{
    // The length is one byte, so the PIN may have at most 255 bytes. With asciiPin the command is
    // 88 11 04 00 04 31 32 33 34 00.
    Bytes command = {0x88, 0x11, 0x04, 0x00, static_cast<std::uint8_t>(pin.size())};
    command = concat(command, pin);
    command.push_back(0x00);
    return command;
}

inline const Bytes asciiPin = {'1', '2', '3', '4'};

} // namespace korvena::testing

#pragma once

// The card path with bare pcsc-lite calls and nothing of korvena's, so that benchmarks can set
// what the card and pcscd cost beside what korvena adds.
#include "utils/bytes.h"

#include <winscard.h>

#include <string>

namespace korvena::bench {

class RawPcscCard
{
public:
    explicit RawPcscCard(std::string reader) : m_reader(std::move(reader)) {}
    ~RawPcscCard() { disconnect(); }
    RawPcscCard(const RawPcscCard &) = delete;
    RawPcscCard &operator=(const RawPcscCard &) = delete;

    // A user-scope context and a shared connection, T=0 or T=1.
    bool connect()
    {
        disconnect();
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_context) != SCARD_S_SUCCESS)
            return false;
        m_hasContext = true;
        DWORD protocol = 0;
        if (SCardConnect(m_context, m_reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                         &m_card, &protocol)
            != SCARD_S_SUCCESS)
            return false;
        m_isConnected = true;
        m_protocol = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        return true;
    }

    // Leaves the card powered, as korvena does.
    void disconnect()
    {
        if (m_isConnected)
            SCardDisconnect(m_card, SCARD_LEAVE_CARD);
        if (m_hasContext)
            SCardReleaseContext(m_context);
        m_isConnected = m_hasContext = false;
    }

    // One command, completed with GET RESPONSE for 61xx and resent with the right Le for 6Cxx.
    // Data + SW1 SW2; empty when PC/SC fails.
    Bytes transmit(Bytes command)
    {
        Bytes collected;
        for (int round = 0; round < 64; ++round) {
            // Room for an extended Le: the sign answer comes whole when the command allows it.
            m_answer.resize(65538);
            BYTE *answer = m_answer.data();
            DWORD length = static_cast<DWORD>(m_answer.size());
            if (SCardTransmit(m_card, m_protocol, command.data(), static_cast<DWORD>(command.size()), nullptr, answer,
                              &length)
                    != SCARD_S_SUCCESS
                || length < 2)
                return {};
            const BYTE sw1 = answer[length - 2];
            const BYTE sw2 = answer[length - 1];
            if (sw1 == 0x6C) {
                command.back() = sw2;
                continue;
            }
            collected.insert(collected.end(), answer, answer + length - 2);
            if (sw1 == 0x61) {
                command = {0x00, 0xC0, 0x00, 0x00, sw2};
                continue;
            }
            collected.push_back(sw1);
            collected.push_back(sw2);
            return collected;
        }
        return {};
    }

    // context, connect, transmit, disconnect, release: one exchange as korvena's card path makes it.
    static Bytes exchange(const std::string &reader, const Bytes &command)
    {
        RawPcscCard card(reader);
        if (!card.connect())
            return {};
        return card.transmit(command);
    }

    // The same with the look korvena takes before each transmit: is this still the card that
    // was recognised? (SCardStatus, two round trips to pcscd.)
    static Bytes checkedExchange(const std::string &reader, const Bytes &command)
    {
        RawPcscCard card(reader);
        if (!card.connect() || !card.stillThere())
            return {};
        return card.transmit(command);
    }

    bool stillThere() const
    {
        char name[MAX_READERNAME];
        DWORD nameLength = sizeof name;
        DWORD state = 0;
        DWORD protocol = 0;
        BYTE atr[MAX_ATR_SIZE];
        DWORD atrLength = sizeof atr;
        return SCardStatus(m_card, name, &nameLength, &state, &protocol, atr, &atrLength) == SCARD_S_SUCCESS;
    }

    [[nodiscard]] static bool isSuccess(const Bytes &answer)
    {
        return answer.size() >= 2 && answer[answer.size() - 2] == 0x90 && answer.back() == 0x00;
    }

private:
    std::string m_reader;
    Bytes m_answer;
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    const SCARD_IO_REQUEST *m_protocol = SCARD_PCI_T1;
    bool m_hasContext = false;
    bool m_isConnected = false;
};

} // namespace korvena::bench

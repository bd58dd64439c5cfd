/*
 * Simulates a dual-applet smart card in memory: command bytes go in, and answer bytes with a
 * trailing two-byte status word come out. transmit logs each exchange around process, which
 * handles test hooks and GET RESPONSE and splits long answers, while dispatch picks the fiscal or
 * the PKI side by class byte and selected applet. Both sides share one PIN and one try counter in
 * m_state, but m_verified names a single applet at a time. Signing therefore needs SELECT, then
 * the PIN, and on the PKI side also a security environment command. Changes to lasting state raise
 * m_dirty, which the owner collects through takeDirty.
 */
#include "virtual_card.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vcard {
namespace {

const Bytes fiscalAid = {0xA0, 0x00, 0x00, 0x07, 0x48, 0x46, 0x4A, 0x49, 0x2D, 0x54, 0x61, 0x78, 0x43, 0x6F, 0x72, 0x65};
// select wants exactly two more bytes after this head and compares them too, while forPki looks at
// the head alone.
const Bytes pkiAidHead = {0xA0, 0x00, 0x00, 0x03, 0x97, 0x42, 0x54, 0x46, 0x59};
const Bytes pkiAidTailNew = {0x00, 0x09};
const Bytes pkiAidTailOld = {0x02, 0x01};

constexpr std::size_t maxLog = 10000;

// Writes the low length bytes of value, highest first, and silently drops anything above them:
// 0x12345 with length 2 gives 23 45. Length must not exceed 8, the width of the value.
void appendBigEndian(Bytes &out, std::uint64_t value, int length)
{
    for (int i = length - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// There is no bounds check, so offset + length must lie within the input. signInvoice fixes the
// exact data size before it calls this.
std::uint64_t readBigEndian(const Bytes &in, std::size_t offset, int length)
{
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i)
        value = value << 8 | in[offset + i];
    return value;
}

Answer status(std::uint16_t sw)
{
    return Answer{{}, sw};
}

Answer ok(Bytes data)
{
    return Answer{std::move(data), 0x9000};
}

// The range must lie inside the input, so callers compare lengths before they cut.
Bytes slice(const Bytes &in, std::size_t offset, std::size_t length)
{
    return Bytes(in.begin() + static_cast<std::ptrdiff_t>(offset),
                 in.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// The value octets of the first private extension whose identifier ends in suffix.
std::string privateExtension(const Bytes &der, const std::string &suffix)
{
    // d2i_X509 advances the pointer it is given, hence a separate variable.
    const unsigned char *p = der.data();
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert)
        throw std::runtime_error("the fiscal certificate is not DER X.509");
    // Stays empty when no extension matches, which is not treated as an error. With suffix ".6" an
    // identifier ending in .1.6 matches but one ending in .16 does not, because the dot is part of
    // the comparison.
    std::string value;
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION *ext = X509_get_ext(cert, i);
        char oid[128];
        OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(ext), 1);
        const std::string text = oid;
        if (text.rfind("1.3.6.1.4.1.49952.", 0) == 0 && text.size() > suffix.size()
            && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const ASN1_OCTET_STRING *octets = X509_EXTENSION_get_data(ext);
            // The octets belong to the certificate, so they are copied out before X509_free.
            value.assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(octets)),
                         static_cast<std::size_t>(ASN1_STRING_length(octets)));
            break;
        }
    }
    X509_free(cert);
    return value;
}

// windowBits picks the container by zlib's convention: 15 writes a zlib header, 31 a gzip header,
// and -15 bare deflate data.
Bytes compress(const Bytes &in, int windowBits)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The whole input is compressed by one deflate call with Z_FINISH, so the buffer must hold the
    // worst case up front. Any result but Z_STREAM_END counts as failure.
    Bytes out(deflateBound(&stream, static_cast<uLong>(in.size())) + 32);
    stream.next_in = const_cast<Bytef *>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

// Accepts unbroken base64 only: a non-zero multiple of four characters, with at most two '=' and
// nothing after them. "QQ==" passes, while "Q===" has too much padding and "QQ=A" has data after
// it.
bool isBase64(const Bytes &text)
{
    if (text.empty() || text.size() % 4)
        return false;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = static_cast<char>(text[i]);
        if (c == '=') {
            ++padding;
            if (i + 1 < text.size() && text[i + 1] != '=')
                return false;
        } else if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') || padding) {
            return false;
        }
    }
    return padding <= 2;
}

} // namespace

VirtualCard::VirtualCard(CardState state, CardKeys *keys)
    : m_state(std::move(state))
    , m_keys(keys)
{
}

// Reads and clears the flag in one step, so a change is reported once. A caller that gets true has
// to save the state then, as the next call returns false until something else changes.
bool VirtualCard::takeDirty()
{
    return std::exchange(m_dirty, false);
}

// Forgets what lasts only for a session: selection, PIN verification, unread answer bytes,
// signature parts and the chosen algorithm. Counters, sum and PIN tries sit in m_state and
// survive, as do the log and the hooks.
void VirtualCard::clearRam()
{
    m_selected = Applet::none;
    m_verified = Applet::none;
    m_pending.clear();
    m_pendingSw = 0x9000;
    m_chain.clear();
    m_algorithm.reset();
}

Bytes VirtualCard::atr() const
{
    return fromHex(m_state.atr);
}

// Tells before the command runs whether it concerns the PKI applet. A SELECT is judged by the
// identifier it carries, since m_selected still holds the previous applet at that point. Masking
// out 0x10 lets chained commands count as well.
bool VirtualCard::forPki(const Bytes &command) const
{
    if (command.size() < 4)
        return false;
    if (command[0] == 0x00 && command[1] == 0xA4)
        return command.size() >= 5 + pkiAidHead.size()
               && std::equal(pkiAidHead.begin(), pkiAidHead.end(), command.begin() + 5);
    return m_selected == Applet::pki && (command[0] & ~0x10) == 0x00;
}

// A PKI pace above zero overrides the rest for PKI commands, signatures included. With it at zero,
// PKI signatures take the signature pace like invoices do.
std::chrono::microseconds VirtualCard::answerDelay(const Bytes &command) const
{
    if (m_pace.pki.count() > 0 && forPki(command))
        return m_pace.pki;
    if (command.size() < 4)
        return m_pace.answer;
    const bool signsInvoice = command[0] == 0x88 && command[1] == 0x13;
    // The last part of a chained PSO (CLA 00, not 10) is the one the card signs on.
    const bool signsForPki = command[0] == 0x00 && command[1] == 0x2A && command[2] == 0x9E && command[3] == 0x9A;
    return signsInvoice || signsForPki ? m_pace.signature : m_pace.answer;
}

// Tells the ISO 7816-4 forms apart by total length and the fifth byte. The header fields are
// filled even if the lengths disagree, so dispatch can still route by class and instruction;
// wellFormed is set only when a form fits exactly. An Le of zero means the maximum, 256 in short
// and 65536 in extended form.
VirtualCard::Apdu VirtualCard::parse(const Bytes &c)
{
    Apdu a;
    const std::size_t n = c.size();
    if (n < 4)
        return a;
    a.cla = c[0];
    a.ins = c[1];
    a.p1 = c[2];
    a.p2 = c[3];
    if (n == 4) {
        a.wellFormed = true;
    } else if (n == 5) {
        a.le = c[4] ? c[4] : 256;
        a.wellFormed = true;
    } else if (c[4] != 0) {
        const std::size_t lc = c[4];
        // The one spare byte is Le: with Lc 04 a command is 9 bytes long without it and 10 with
        // it.
        if (n == 5 + lc || n == 6 + lc) {
            a.data = slice(c, 5, lc);
            if (n == 6 + lc)
                a.le = c[5 + lc] ? c[5 + lc] : 256;
            a.wellFormed = true;
        }
    } else if (n == 7) {
        a.extended = true;
        // Seven bytes with a zero fifth byte carry no data, so the last two are an extended Le and
        // not an Lc.
        const std::size_t le = c[5] << 8 | c[6];
        a.le = le ? le : 65536;
        a.wellFormed = true;
    } else if (n > 7) {
        a.extended = true;
        const std::size_t lc = c[5] << 8 | c[6];
        // An extended Lc of zero is refused, and Le, when present, takes two bytes here: Lc 01 00
        // means 256 data bytes and a total of 263 or 265.
        if (lc && (n == 7 + lc || n == 9 + lc)) {
            a.data = slice(c, 7, lc);
            if (n == 9 + lc) {
                const std::size_t le = c[7 + lc] << 8 | c[8 + lc];
                a.le = le ? le : 65536;
            }
            a.wellFormed = true;
        }
    }
    return a;
}

Bytes VirtualCard::transmit(const Bytes &command)
{
    const Answer answer = process(command);
    Bytes out = answer.data;
    out.push_back(static_cast<std::uint8_t>(answer.sw >> 8));
    out.push_back(static_cast<std::uint8_t>(answer.sw));
    m_log.push_back({command, out});
    if (m_log.size() > maxLog)
        m_log.pop_front();
    return out;
}

// The order of the steps decides who answers. Scripted answers come first and even replace GET
// RESPONSE, then come unread answer bytes, then the wrong-length hook, and only what is left
// reaches an applet.
Answer VirtualCard::process(const Bytes &command)
{
    if (command.size() < 4)
        return status(0x6700);
    const std::uint8_t cla = command[0];
    const std::uint8_t ins = command[1];
    const bool isGetResponse = cla == 0x00 && ins == 0xC0;
    // Any other command ends a pending 61xx answer, as on a real card.
    if (!isGetResponse) {
        m_pending.clear();
        m_pendingSw = 0x9000;
    }
    // Parts of a chained signature must follow each other directly. Without this, parts left from
    // an abandoned chain would end up in the next signature.
    if (ins != 0x2A)
        m_chain.clear();

    for (auto it = m_hooks.scripted.begin(); it != m_hooks.scripted.end(); ++it) {
        if (it->ins == ins && (!it->cla || *it->cla == cla) && it->count > 0) {
            // Copied before the erase below, which invalidates the iterator. An entry without a
            // class matches any class, and it is removed once its count is used up.
            Answer scripted{it->data, it->sw};
            if (--it->count == 0)
                m_hooks.scripted.erase(it);
            return scripted;
        }
    }

    if (isGetResponse) {
        if (m_pending.empty())
            return status(0x6985);
        std::size_t le = command.size() >= 5 && command[4] ? command[4] : 256;
        const std::size_t take = std::min(le, m_pending.size());
        // The real status word goes out with the last part. While bytes remain it is replaced by
        // 61xx: a 600-byte answer with Le 256 leaves 344 bytes and reports 6100, the next read
        // leaves 88 and reports 6158, and the third returns those 88 with the held status.
        Answer part{slice(m_pending, 0, take), m_pendingSw};
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(take));
        if (!m_pending.empty())
            part.sw = static_cast<std::uint16_t>(0x6100 | (std::min<std::size_t>(m_pending.size(), 256) & 0xFF));
        return part;
    }

    for (auto it = m_hooks.wrongLength.begin(); it != m_hooks.wrongLength.end(); ++it) {
        if (it->first == ins) {
            std::optional<int> le = it->second;
            // The hook fires once and is removed before the answer, so the caller's repeat with
            // the corrected Le is carried out.
            m_hooks.wrongLength.erase(it);
            if (!le) {
                // What the card would answer, worked out on a copy so nothing changes here.
                VirtualCard copy = *this;
                // dispatch is called instead of process to get the full length before any
                // splitting. Counters, PIN tries and the dirty flag change on the copy alone; the
                // key pointer is shared, but it is only read.
                le = static_cast<int>(copy.dispatch(command).data.size());
            }
            // Only the low byte fits, so a 256-byte answer gives 6C00, where 00 stands for 256
            // just as it does in Le.
            return status(static_cast<std::uint16_t>(0x6C00 | (*le & 0xFF)));
        }
    }

    // The command runs once, before the split. GET RESPONSE later hands out stored bytes and does
    // not run it again.
    Answer answer = dispatch(command);

    // An answer longer than the command's Le (or the chunk hook) goes out in 61xx parts.
    const Apdu apdu = parse(command);
    std::size_t limit = apdu.le ? apdu.le : 256;
    // The hook can only lower the limit, never raise it above what Le allows.
    if (m_hooks.chunkSize > 0)
        limit = std::min<std::size_t>(limit, static_cast<std::size_t>(m_hooks.chunkSize));
    if (answer.data.size() > limit) {
        m_pending = slice(answer.data, limit, answer.data.size() - limit);
        m_pendingSw = answer.sw;
        answer.data.resize(limit);
        answer.sw = static_cast<std::uint16_t>(0x6100 | (std::min<std::size_t>(m_pending.size(), 256) & 0xFF));
    }
    return answer;
}

// SELECT comes first so that it works whichever applet is active. Class 88 goes to the fiscal side
// even when that is not selected, because the version query must be answered there. Class 00 with
// the fiscal applet gives 6D00 for an unknown instruction; other unmatched classes give 6E00.
Answer VirtualCard::dispatch(const Bytes &command)
{
    const Apdu apdu = parse(command);
    if (apdu.cla == 0x00 && apdu.ins == 0xA4)
        return apdu.wellFormed ? select(apdu) : status(0x6700);
    if (apdu.cla == 0x88)
        return fiscal(command, apdu);
    if (m_selected == Applet::pki && (apdu.cla & ~0x10) == 0x00)
        return pki(apdu);
    if (m_selected == Applet::fiscal && apdu.cla == 0x00)
        return status(0x6D00);
    return status(0x6E00);
}

// A refused SELECT leaves the current applet and its PIN verification as they were.
Answer VirtualCard::select(const Apdu &apdu)
{
    if (apdu.p1 != 0x04)
        return status(0x6A86);
    Applet target = Applet::none;
    if (apdu.data == fiscalAid) {
        target = Applet::fiscal;
    } else if (apdu.data.size() == pkiAidHead.size() + 2
               && std::equal(pkiAidHead.begin(), pkiAidHead.end(), apdu.data.begin())) {
        const Bytes tail = slice(apdu.data, pkiAidHead.size(), 2);
        // The PKI applet answers under the identifier that matches the card's generation only.
        if (tail == (m_state.versionAtLeast(3, 1, 1) ? pkiAidTailNew : pkiAidTailOld))
            target = Applet::pki;
    }
    if (target == Applet::none)
        return status(0x6A82);
    // Selecting the active applet again keeps the PIN verified. Moving to the other one drops the
    // verification, the algorithm and any collected signature parts.
    if (target != m_selected) {
        m_verified = Applet::none;
        m_algorithm.reset();
        m_chain.clear();
    }
    m_selected = target;
    return ok({});
}

Answer VirtualCard::fiscal(const Bytes &command, const Apdu &apdu)
{
    if (apdu.ins == 0x08) {
        // The version answers whatever applet is selected: the PKI side reads it before its SELECT.
        int parts[3] = {0, 0, 0};
        // Components missing from the text stay 0. Version "3.2.2" is sent as three 4-byte
        // numbers: 00000003 00000002 00000002.
        std::sscanf(m_state.version.c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
        Bytes data;
        for (const int part : parts)
            appendBigEndian(data, static_cast<std::uint32_t>(part), 4);
        return ok(data);
    }
    if (m_selected != Applet::fiscal)
        return status(0x6E00);
    // These two read the raw command and must come before the wellFormed test, because one framing
    // that forwardDirective accepts does not fit the lengths parse knows.
    switch (apdu.ins) {
    case 0x20:
        return endAudit(command);
    case 0x40:
        return forwardDirective(command);
    default:
        break;
    }
    if (!apdu.wellFormed)
        return status(0x6700);
    switch (apdu.ins) {
    case 0x14: {
        Bytes data;
        appendBigEndian(data, static_cast<std::uint64_t>(m_state.sum), 7);
        appendBigEndian(data, static_cast<std::uint64_t>(m_state.limit), 7);
        return ok(data);
    }
    case 0x16:
        if (!m_state.versionAtLeast(3, 1, 1))
            return status(0x6D00);
        return ok({static_cast<std::uint8_t>(std::max(0, m_state.pinTriesLeft))});
    case 0x11:
        return verifyFiscalPin(apdu);
    case 0x04:
        return ok(m_keys->fiscalCertificate);
    case 0x07:
        return ok(CardKeys::publicKeyBytes(m_keys->backendPublicKey.get()));
    case 0x13:
        return signInvoice(apdu);
    case 0x15:
        if (m_verified != Applet::fiscal)
            return status(0x6301);
        if (!m_state.lastInvoice)
            return status(0x6A88);
        // Replays the stored answer, so no counter moves and nothing is signed again.
        return ok(fromHex(*m_state.lastInvoice));
    case 0x21:
        return startAudit();
    default:
        return status(0x6D00);
    }
}

// From version 3.2.2 on the PIN travels as ASCII digits, before that as digit values: "1234" is 31
// 32 33 34 or 01 02 03 04.
Bytes VirtualCard::fiscalPinBytes() const
{
    const bool ascii = m_state.versionAtLeast(3, 2, 2);
    Bytes bytes;
    for (const char c : m_state.pin)
        bytes.push_back(static_cast<std::uint8_t>(ascii ? c : c - '0'));
    return bytes;
}

std::string VirtualCard::fiscalTin() const
{
    return privateExtension(m_keys->fiscalCertificate, ".6");
}

// Takes one try and marks the state dirty so that the loss is saved. The number left is told only
// from 4 downwards: going from 6 to 5 gives 6302, from 5 to 4 gives 63C4, and reaching 0 gives
// lockedStatus.
Answer VirtualCard::wrongPin(std::uint16_t lockedStatus)
{
    m_verified = Applet::none;
    m_state.pinTriesLeft = std::max(0, m_state.pinTriesLeft - 1);
    m_dirty = true;
    if (m_state.pinTriesLeft == 0)
        return status(lockedStatus);
    if (m_state.pinTriesLeft <= 4)
        return status(static_cast<std::uint16_t>(0x63C0 | m_state.pinTriesLeft));
    return status(0x6302);
}

// The lock is tested first, so even the right PIN cannot reopen a blocked card here. A PIN of the
// wrong length costs no try and leaves an earlier verification in place.
Answer VirtualCard::verifyFiscalPin(const Apdu &apdu)
{
    if (m_state.pinTriesLeft <= 0)
        return status(0x6310);
    const Bytes expected = fiscalPinBytes();
    if (apdu.data.size() != expected.size())
        return status(0x6303);
    if (apdu.data != expected)
        return wrongPin(0x6310);
    if (m_state.pinTriesLeft != m_state.pinTriesMax) {
        m_state.pinTriesLeft = m_state.pinTriesMax;
        m_dirty = true;
    }
    m_verified = Applet::fiscal;
    return ok({});
}

// The request holds the taxpayer at bytes 8 to 27, the buyer at 28 to 47, the two types at 48 and
// 49, the total at 50 to 56, the line count at 57, and then 8 bytes per line. Every refusal comes
// before the counters and the sum are raised, so a rejected invoice uses up no number.
Answer VirtualCard::signInvoice(const Apdu &apdu)
{
    if (m_verified != Applet::fiscal)
        return status(0x6301);
    if (m_state.fiscalizationDisabled)
        return status(0x6307);
    const Bytes &d = apdu.data;
    if (d.size() < 58)
        return status(0x6308);
    const std::size_t lines = d[57];
    // The size must match exactly, 74 bytes for two lines, which keeps the line reads below in
    // range.
    if (lines == 0 || d.size() != 58 + 8 * lines)
        return status(0x6308);
    if (static_cast<int>(lines) > m_state.maxTaxCategories)
        return status(0x6304);
    const std::uint8_t invoiceType = d[48];
    const std::uint8_t transactionType = d[49];
    if (invoiceType > 4 || transactionType > 1)
        return status(0x6308);
    // The taxpayer field must name the card's own taxpayer, right-aligned in 20 bytes.
    const std::string tin = fiscalTin();
    Bytes tinField(20, 0);
    if (tin.size() > 20)
        return status(0x6308);
    // Needs the length check above, or the copy would start before the field. A 9-character number
    // leaves 11 leading zero bytes.
    std::copy(tin.begin(), tin.end(), tinField.end() - static_cast<std::ptrdiff_t>(tin.size()));
    if (slice(d, 8, 20) != tinField)
        return status(0x6308);

    std::uint64_t taxSum = 0;
    // The tax is the last 7 bytes of each line, after one leading byte. At most 255 lines of
    // 56-bit amounts cannot overflow 64 bits.
    for (std::size_t i = 0; i < lines; ++i)
        taxSum += readBigEndian(d, 58 + 8 * i + 1, 7);
    // Reaching the limit exactly is still allowed.
    if (static_cast<std::uint64_t>(m_state.sum) + taxSum > static_cast<std::uint64_t>(m_state.limit))
        return status(0x6305);

    // Each pair of types has its own counter: types 0 and 0 use "NS", types 3 and 1 use "TR". The
    // range check above keeps both indexes inside these strings.
    const std::string key = std::string(1, "NPCTA"[invoiceType]) + "SR"[transactionType];
    std::int32_t &typeCounter = m_state.counters[key];
    // Both counters are tested before either is raised, so a full one cannot leave them out of
    // step.
    if (typeCounter == INT32_MAX || m_state.totalCounter == INT32_MAX)
        return status(0x63FF);
    ++typeCounter;
    ++m_state.totalCounter;
    m_state.sum += static_cast<std::int64_t>(taxSum);

    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The readable part is 65 bytes: 8 of time in milliseconds, 42 of parties and types, 7 of
    // amount and two 4-byte counters. Encrypted blocks and signature follow.
    Bytes answer;
    appendBigEndian(answer, static_cast<std::uint64_t>(now), 8);
    answer.insert(answer.end(), d.begin() + 8, d.begin() + 50); // taxpayer, buyer, both types
    answer.insert(answer.end(), d.begin() + 50, d.begin() + 57); // total amount
    appendBigEndian(answer, static_cast<std::uint32_t>(typeCounter), 4);
    appendBigEndian(answer, static_cast<std::uint32_t>(m_state.totalCounter), 4);

    // Internal data: what the back end needs to check the invoice, readable only with its key.
    Bytes inner;
    appendBigEndian(inner, static_cast<std::uint32_t>(m_state.totalCounter), 4);
    appendBigEndian(inner, static_cast<std::uint32_t>(typeCounter), 4);
    inner.push_back(invoiceType);
    inner.push_back(transactionType);
    inner.insert(inner.end(), d.begin() + 50, d.begin() + 57);
    // The tax total does not appear in the readable part of the answer, only in this 52-byte
    // block.
    appendBigEndian(inner, taxSum, 7);
    inner.insert(inner.end(), answer.begin(), answer.begin() + 8);
    inner.insert(inner.end(), d.begin() + 8, d.begin() + 28);
    const Bytes block = CardKeys::encrypt(m_keys->backendPublicKey.get(), inner);
    answer.insert(answer.end(), block.begin(), block.end());
    if (m_state.internalDataSize == 512) {
        // The second block carries the line count and all the lines, 25 bytes for three of them.
        const Bytes second = CardKeys::encrypt(m_keys->backendPublicKey.get(), slice(d, 57, 1 + 8 * lines));
        answer.insert(answer.end(), second.begin(), second.end());
    }
    // The signature covers everything appended so far, encrypted blocks included. The checksum has
    // to come after it, as it covers the signature too.
    const Bytes signature = CardKeys::signSha256(m_keys->fiscalKey.get(), answer);
    answer.insert(answer.end(), signature.begin(), signature.end());
    if (m_state.appendCrc)
        appendBigEndian(answer, crc32(0, answer.data(), static_cast<uInt>(answer.size())), 4);

    m_state.lastInvoice = toHex(answer);
    m_dirty = true;
    return ok(answer);
}

// Stores the whole answer, signature included, because endAudit checks the proof against exactly
// these bytes. A second START AUDIT replaces it, so a proof for the earlier one no longer matches.
// The random bytes make each payload differ even when the totals are the same.
Answer VirtualCard::startAudit()
{
    if (m_verified != Applet::fiscal)
        return status(0x6301);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    Bytes inner;
    appendBigEndian(inner, static_cast<std::uint64_t>(m_state.sum), 7);
    appendBigEndian(inner, static_cast<std::uint64_t>(m_state.limit), 7);
    appendBigEndian(inner, static_cast<std::uint32_t>(m_state.totalCounter), 4);
    const Bytes nonce = CardKeys::randomBytes(16);
    inner.insert(inner.end(), nonce.begin(), nonce.end());
    appendBigEndian(inner, static_cast<std::uint64_t>(now), 8);
    Bytes payload = CardKeys::encrypt(m_keys->backendPublicKey.get(), inner);
    const Bytes signature = CardKeys::signSha256(m_keys->fiscalKey.get(), payload);
    payload.insert(payload.end(), signature.begin(), signature.end());
    m_state.pendingAudit = toHex(payload);
    m_dirty = true;
    return ok(payload);
}

Answer VirtualCard::endAudit(const Bytes &command)
{
    if (m_verified != Applet::fiscal)
        return status(0x6301);
    if (!m_state.pendingAudit)
        return status(0x6306);
    // The size test comes first and guards the index reads after it. 00 01 00 is an extended Lc of
    // 256, the length of the proof.
    if (command.size() != 7 + 256 || command[4] != 0x00 || command[5] != 0x01 || command[6] != 0x00)
        return status(0x6700);
    // The proof is the back end's PKCS#1 v1.5 SHA-256 signature over the START AUDIT answer.
    const Bytes proof = slice(command, 7, 256);
    const std::optional<Bytes> digestInfo = CardKeys::recover(m_keys->backendPublicKey.get(), proof);
    if (!digestInfo)
        return status(0x6F00);
    // A proof that does not match leaves the audit pending, so another can be sent.
    if (*digestInfo != CardKeys::sha256DigestInfo(fromHex(*m_state.pendingAudit)))
        return status(0x6A80);
    // Only the running sum starts over; the limit and the invoice counters stay.
    m_state.sum = 0;
    m_state.pendingAudit.reset();
    m_dirty = true;
    return ok({});
}

// Needs the applet selected but no PIN. In the first framing 02 00 51 51 3D 3D 00 00 yields the
// four payload bytes "QQ==".
Answer VirtualCard::forwardDirective(const Bytes &command)
{
    // Accepted framings after the header: 02 00 <payload> 00 00, or an extended Lc 00 hi lo <payload> [00 00].
    const Bytes body = slice(command, 4, command.size() - 4);
    Bytes payload;
    if (body.size() >= 4 && body[0] == 0x02 && body[1] == 0x00 && body[body.size() - 2] == 0
        && body[body.size() - 1] == 0) {
        payload = slice(body, 2, body.size() - 4);
    } else if (body.size() >= 3 && body[0] == 0x00) {
        const std::size_t lc = body[1] << 8 | body[2];
        if (body.size() != 3 + lc && body.size() != 5 + lc)
            return status(0x6700);
        payload = slice(body, 3, lc);
    } else {
        return status(0x6700);
    }
    if (payload.empty())
        return status(0x6700);
    if (!isBase64(payload))
        return status(0x6A80);
    m_state.directives.emplace_back(payload.begin(), payload.end());
    // Keeps the latest 50 and drops the oldest; repeated directives are stored again.
    if (m_state.directives.size() > 50)
        m_state.directives.erase(m_state.directives.begin());
    m_dirty = true;
    return ok({});
}

Answer VirtualCard::pki(const Apdu &apdu)
{
    if (!apdu.wellFormed)
        return status(0x6700);
    if ((apdu.cla & 0x10) && apdu.ins != 0x2A)
        return status(0x6884); // chaining only for the signature
    switch (apdu.ins) {
    case 0x20:
        return verifyPkiPin(apdu);
    case 0xCB:
        return pkiGetData(apdu);
    case 0x22:
        return pkiManageSecurityEnvironment(apdu);
    case 0x2A:
        return pkiSign(apdu);
    default:
        return status(0x6D00);
    }
}

// Works on the same PIN and try counter as the fiscal side, so wrong entries on either count
// together. Here the PIN is ASCII in all versions, and one of the wrong length does cost a try.
Answer VirtualCard::verifyPkiPin(const Apdu &apdu)
{
    if (apdu.p1 != 0x00 || apdu.p2 != 0x80)
        return status(0x6A88);
    if (m_state.pinTriesLeft <= 0)
        return status(0x6983);
    // Empty data only asks for the status and costs nothing: 9000 if verified, otherwise 63Cx. The
    // count is capped at 15 because x is a single hex digit.
    if (apdu.data.empty())
        return status(m_verified == Applet::pki ? 0x9000
                                                : static_cast<std::uint16_t>(0x63C0 | std::min(m_state.pinTriesLeft, 15)));
    const Bytes expected(m_state.pin.begin(), m_state.pin.end());
    if (apdu.data != expected) {
        m_verified = Applet::none;
        m_state.pinTriesLeft = std::max(0, m_state.pinTriesLeft - 1);
        m_dirty = true;
        if (m_state.pinTriesLeft == 0)
            return status(0x6983);
        return status(static_cast<std::uint16_t>(0x63C0 | std::min(m_state.pinTriesLeft, 15)));
    }
    if (m_state.pinTriesLeft != m_state.pinTriesMax) {
        m_state.pinTriesLeft = m_state.pinTriesMax;
        m_dirty = true;
    }
    m_verified = Applet::pki;
    return ok({});
}

// The flag says only whether the data is compressed, and zlib, gzip and raw share the value 01, so
// a reader has to tell them apart from the data. Any other mode name sends the plain certificate.
Bytes VirtualCard::certificateObject() const
{
    const Bytes &der = m_keys->pkiCertificate;
    Bytes payload;
    std::uint8_t flag = 0x01;
    const std::string &mode = m_state.pkiCertificateCompression;
    if (mode == "zlib")
        payload = compress(der, 15);
    else if (mode == "gzip")
        payload = compress(der, 31);
    else if (mode == "raw")
        payload = compress(der, -15);
    else {
        payload = der;
        flag = 0x00;
    }
    // Tag DF 24, BER length, a 4-byte prefix (compression flag, 00, uncompressed length little-endian), data.
    Bytes object = {0xDF, 0x24};
    const std::size_t length = 4 + payload.size();
    if (length < 0x80) {
        object.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFF) {
        object.push_back(0x81);
        object.push_back(static_cast<std::uint8_t>(length));
    } else {
        object.push_back(0x82);
        // The tag length counts the 4-byte prefix and is big-endian, while the certificate length
        // inside the prefix is little-endian. A plain 1500-byte certificate gives 82 05 E0 for
        // 1504, then DC 05 for 1500.
        appendBigEndian(object, length, 2);
    }
    object.push_back(flag);
    object.push_back(0x00);
    object.push_back(static_cast<std::uint8_t>(der.size()));
    object.push_back(static_cast<std::uint8_t>(der.size() >> 8));
    object.insert(object.end(), payload.begin(), payload.end());
    return object;
}

Answer VirtualCard::pkiGetData(const Apdu &apdu)
{
    static const Bytes certificateTag = {0x5C, 0x02, 0xDF, 0x24};
    static const Bytes keyInfoTag = {0x5C, 0x02, 0xDF, 0x20};
    if (apdu.p1 == 0xA0 && apdu.p2 == 0x10 && apdu.data == certificateTag)
        return ok(certificateObject());
    if (apdu.p1 == 0xA0 && apdu.p2 == 0x00 && apdu.data == keyInfoTag)
        return ok({0xDF, 0x20, 0x04, 0x81, 0x08, 0x00, 0x01}); // key 81, 2048 bits, usable
    return status(0x6A88);
}

Answer VirtualCard::pkiManageSecurityEnvironment(const Apdu &apdu)
{
    if (apdu.p1 != 0x41 || apdu.p2 != 0xB6)
        return status(0x6A86);
    std::optional<std::uint8_t> algorithm;
    std::optional<std::uint8_t> keyReference;
    const Bytes &d = apdu.data;
    // Walks tag, length, value entries: 80 01 57 84 01 81 sets algorithm 57 and key 81. Unknown
    // tags are skipped, a repeated tag overrides the earlier one, and an entry that runs past the
    // end is refused.
    for (std::size_t i = 0; i + 1 < d.size();) {
        const std::uint8_t tag = d[i];
        const std::size_t length = d[i + 1];
        if (i + 2 + length > d.size())
            return status(0x6A80);
        if (length == 1 && tag == 0x80)
            algorithm = d[i + 2];
        if (length == 1 && tag == 0x84)
            keyReference = d[i + 2];
        i += 2 + length;
    }
    if (!algorithm || (*algorithm != 0x57 && *algorithm != 0x17))
        return status(0x6A80);
    if (!keyReference || *keyReference != 0x81)
        return status(0x6A88);
    // Stored only after both values pass, so a refused command keeps the earlier choice. The key
    // reference is not kept, since 81 is the only one accepted.
    m_algorithm = algorithm;
    return ok({});
}

// PIN and algorithm stay in force after a signature, so several can follow without repeating the
// setup.
Answer VirtualCard::pkiSign(const Apdu &apdu)
{
    if (apdu.p1 != 0x9E || apdu.p2 != 0x9A)
        return status(0x6A86);
    if (m_verified != Applet::pki)
        return status(0x6982);
    if (!m_algorithm)
        return status(0x6985);
    if (apdu.cla & 0x10) {
        // Caps what a chain can collect. A part that would exceed the cap is refused, but those
        // already collected stay.
        if (m_chain.size() + apdu.data.size() > 4096)
            return status(0x6700);
        m_chain.insert(m_chain.end(), apdu.data.begin(), apdu.data.end());
        return ok({});
    }
    // The chain is emptied before the length checks, so a refused signature does not leak its
    // parts into the next attempt.
    Bytes data = std::move(m_chain);
    m_chain.clear();
    data.insert(data.end(), apdu.data.begin(), apdu.data.end());
    if (data.empty())
        return status(0x6700);
    try {
        // 57: the card pads the DigestInfo (PKCS#1 v1.5 type 1); 17: the caller sent the padded block.
        if (*m_algorithm == 0x57) {
            // PKCS#1 v1.5 padding needs at least 11 bytes of the 256-byte block, which leaves 245
            // for the DigestInfo.
            if (data.size() > 256 - 11)
                return status(0x6700);
            return ok(CardKeys::signPkcs1(m_keys->pkiKey.get(), data));
        }
        if (data.size() != 256)
            return status(0x6700);
        return ok(CardKeys::signRaw(m_keys->pkiKey.get(), data));
    } catch (const std::exception &) {
        // Turns a failure in the key operation into a card status, so it does not leave transmit
        // as an exception.
        return status(0x6A80);
    }
}

} // namespace vcard

/*
 * Builds the byte strings of the card commands, one function per command, without sending them.
 * Some go through buildCommandApdu, which derives the length field from the data; the others take
 * their four header bytes from fixedHead and append the remaining bytes literally. Selecting the
 * applet uses class 00, the other commands use fiscalClass.
 */
#include "models/apdu/apdu_commands.h"

namespace korvena {

namespace {
// Identifier of the fiscal applet.
const Bytes appletId = {0xA0, 0x00, 0x00, 0x07, 0x48, 0x46, 0x4A, 0x49, 0x2D, 0x54, 0x61, 0x78, 0x43, 0x6F, 0x72, 0x65};

Bytes fixedHead(std::uint8_t ins)
{
    return {ApduCommands::fiscalClass, ins, 0x04, 0x00};
}
} // namespace

Bytes ApduCommands::buildCommandApdu(std::uint8_t cla, std::uint8_t ins, const ApduFraming &framing)
{
    Bytes out = {cla, ins, 0x04, 0x00};
    if (framing.data) {
        const std::size_t length = framing.data->size();
        // The extended length is a 00 marker and then the size, high byte first: 300 bytes of data
        // give 00 01 2C. The short form is one byte.
        if (framing.isExtended) {
            out.push_back(0x00);
            out.push_back(static_cast<std::uint8_t>(length >> 8));
            out.push_back(static_cast<std::uint8_t>(length));
        } else {
            out.push_back(static_cast<std::uint8_t>(length));
        }
        out.insert(out.end(), framing.data->begin(), framing.data->end());
    }
    // The closing 00 is written in every case; leHigh and leMiddle only widen the expected-length
    // field before it. With neither and no data, INS 08 gives 88 08 04 00 00.
    if (framing.leHigh)
        out.push_back(*framing.leHigh);
    if (framing.leMiddle)
        out.push_back(*framing.leMiddle);
    out.push_back(0x00);
    return out;
}

Bytes ApduCommands::selectSEApplet()
{
    return buildCommandApdu(0x00, 0xA4, {.data = appletId});
}

Bytes ApduCommands::seVersion()
{
    return buildCommandApdu(fiscalClass, 0x08);
}

Bytes ApduCommands::amountStatus()
{
    return buildCommandApdu(fiscalClass, 0x14);
}

Bytes ApduCommands::pinAttemptCount()
{
    return buildCommandApdu(fiscalClass, 0x16);
}

Bytes ApduCommands::pinVerify(const Bytes &pin)
{
    return buildCommandApdu(fiscalClass, 0x11, {.data = pin});
}

Bytes ApduCommands::exportCert()
{
    return buildCommandApdu(fiscalClass, 0x04, {.leHigh = 0x00, .leMiddle = 0x00});
}

Bytes ApduCommands::exportTaxCorePublicKey()
{
    Bytes out = fixedHead(0x07);
    out.insert(out.end(), {0x00, 0x00, 0x00});
    return out;
}

Bytes ApduCommands::readLastInvoice()
{
    Bytes out = fixedHead(0x15);
    out.insert(out.end(), {0x00, 0x00, 0x00});
    return out;
}

Bytes ApduCommands::startAudit()
{
    Bytes out = fixedHead(0x21);
    out.insert(out.end(), {0x00, 0x00, 0x00});
    return out;
}

Bytes ApduCommands::signInvoice(const Bytes &data)
{
    // The 00 marker before the data length already makes the command extended, so the expected
    // length takes two bytes here: leHigh is set and leMiddle is not.
    return buildCommandApdu(fiscalClass, 0x13, {.data = data, .isExtended = true, .leHigh = 0x00});
}

Bytes ApduCommands::endAudit(const Bytes &proof)
{
    Bytes out = fixedHead(0x20);
    // The length bytes do not depend on proof.size(), so the caller must pass exactly 256 bytes.
    // No expected length follows the proof.
    out.insert(out.end(), {0x00, 0x01, 0x00});
    out.insert(out.end(), proof.begin(), proof.end());
    return out;
}

Bytes ApduCommands::forwardDirective(const Bytes &payload)
{
    Bytes out = fixedHead(0x40);
    out.insert(out.end(), {0x02, 0x00});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), {0x00, 0x00});
    return out;
}

} // namespace korvena

#pragma once

#include "virtual_card.h"

#include <filesystem>
#include <functional>
#include <string>

namespace vcard {

// The test hooks' line protocol: one request line in, one reply line out ("ok", "ok <payload>" or
// "error <text>"). Numbers that name bytes (ins, cla, sw, le) are hexadecimal, counts decimal.
//   ping                                   ok inserted | ok removed
//   script ins=HH sw=HHHH [count=N] [cla=HH] [data=HEX]   the next N commands of INS answer SW (and data)
//   chunk size=N                           answers longer than N bytes go out in 61xx parts (0: off)
//   wrong-length ins=HH [le=HH]            the next command of INS is answered 6C xx once
//   log                                    ok [{"command":hex,"answer":hex},...]
//   clear-log
//   remove | insert                        close the reader connection / connect again
//   version X.Y.Z                          the version to emulate (kept in the state file)
//   state                                  ok {the state file's JSON}
//   set KEY=VALUE ...                      change state fields (VALUE is JSON, or else a text)
//   clear-hooks
//   pace [answer=MS] [signature=MS] [pki=MS]  wait before each answer (a signature waits its own
//                                          time, and every command of the PKI applet pki's when set)
//   hand-over to=SOCKET                    the card's reader connection goes to the card whose control
//                                          socket that is, without vpcd or pcscd seeing it closed: a
//                                          card pulled and another pushed in between two presence
//                                          polls; this one is then out of every reader.
class Control
{
public:
    struct Link
    {
        std::function<void()> remove;
        std::function<void()> insert;
        std::function<bool()> isInserted;
        // The hand-over: empty on success, else why not.
        std::function<std::string(const std::string &socket)> handOver;
    };

    Control(VirtualCard &card, CardKeys &keys, std::filesystem::path statePath, Link link);

    std::string handle(const std::string &line);

private:
    VirtualCard &m_card;
    CardKeys &m_keys;
    std::filesystem::path m_statePath;
    Link m_link;
};

} // namespace vcard

#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pavise {

class CardTurns;
class SmartCardReader;

// The per-thread context through which the card-backed key's sign operation, called by the TLS library
// with nothing but the hash, reaches the card of the running token fetch.
extern thread_local SmartCardReader *g_current_reader;
extern thread_local const CardTurns *g_current_card_turns;
extern thread_local std::string g_current_pin;
// The card events of the card the PIN belongs to, when the caller named it.
extern thread_local std::optional<std::uint32_t> g_current_card_events;
extern thread_local std::string g_current_se_version;
extern thread_local std::string g_last_sign_error;

} // namespace pavise

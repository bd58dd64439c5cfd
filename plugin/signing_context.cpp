/*
 * Gives each thread its own copy of the signing context, so that fetches on different threads
 * never share a card pointer, PIN or error text.
 */
#include "plugin/signing_context.h"

namespace pavise {

thread_local SmartCardReader *g_current_reader = nullptr;
thread_local const CardTurns *g_current_card_turns = nullptr;
thread_local std::string g_current_pin;
thread_local std::optional<std::uint32_t> g_current_card_events;
thread_local std::string g_current_se_version;
thread_local std::string g_last_sign_error;

} // namespace pavise

#include "request_log.h"

#include <fstream>

namespace backend {

void RequestLog::append(const nlohmann::ordered_json &entry)
{
    std::lock_guard lock(m_mutex);
    std::ofstream log(m_file, std::ios::app);
    // Invalid UTF-8 in a body must not stop the log.
    log << entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

void RequestLog::clear()
{
    std::lock_guard lock(m_mutex);
    std::ofstream log(m_file, std::ios::trunc);
}

} // namespace backend

#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace backend {

// The request log: one JSON object a line, in the order the requests were answered.
class RequestLog
{
public:
    explicit RequestLog(std::string file) : m_file(std::move(file)) {}
    void append(const nlohmann::ordered_json &entry);
    void clear();

private:
    std::mutex m_mutex;
    std::string m_file;
};

} // namespace backend

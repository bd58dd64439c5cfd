/*
 * Collects failed checks of a request by property and carries them in an exception that can render
 * itself as JSON. Checks call add() for each failure, the collected errors are moved into a
 * ValidationException, and toJson() lists them in the order they were first recorded.
 */
#pragma once

#include "models/exceptions/app_exception.h"
#include "models/response_code.h"
#include "utils/json_writer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace korvena {

// Findings of request validation: property path to codes, in the order each path first failed;
// a code occurs at most once per path.
class ValidationErrors
{
public:
    using Entry = std::pair<std::string, std::vector<std::string>>;

    void add(const std::string &property, ResponseCode code) { add(property, formattedCode(code)); }
    void add(const std::string &property, const std::string &code)
    {
        // The linear search over a vector keeps the order of first failure, which a sorted map
        // would lose. Paths are compared exactly, so two spellings differ.
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.first == property; });
        if (it == m_entries.end()) {
            m_entries.push_back({property, {code}});
        } else if (std::find(it->second.begin(), it->second.end(), code) == it->second.end()) {
            // Adding 2800, 2805 and again 2800 for one path leaves "2800", "2805".
            it->second.push_back(code);
        }
    }
    [[nodiscard]] bool empty() const { return m_entries.empty(); }
    [[nodiscard]] const std::vector<Entry> &entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

class ValidationException : public AppException
{
public:
    // The base class is initialised before the members, so it reads message before the move
    // empties it.
    ValidationException(std::string message, ValidationErrors errors = {})
        : AppException(message), m_message(std::move(message)), m_errors(std::move(errors)) {}

    [[nodiscard]] const std::string &message() const noexcept { return m_message; }
    [[nodiscard]] const ValidationErrors &errors() const noexcept { return m_errors; }

    // "modelState" is always present, also when empty.
    [[nodiscard]] Json toJson() const
    {
        // An explicit array, because a default Json would be written as null when there are no
        // findings.
        Json list = Json::array();
        for (const auto &[property, codes] : m_errors.entries())
            list.push_back(Json{{"property", property}, {"errors", codes}});
        return Json{{"message", m_message}, {"modelState", std::move(list)}};
    }

private:
    std::string m_message;
    ValidationErrors m_errors;
};

} // namespace korvena

#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace korvena {

// The application's own family of failures. Each has a text form that callers may show:
// the local API turns it into a model-state entry (less a leading "Exception: ").
class AppException : public std::exception
{
public:
    explicit AppException(std::string text) : m_text(std::move(text)) {}
    [[nodiscard]] const std::string &toString() const noexcept { return m_text; }
    [[nodiscard]] const char *what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

// A failure that carries only a message; its text form is "Exception: " + message.
class GeneralException : public AppException
{
public:
    explicit GeneralException(std::string message)
        : AppException("Exception: " + message), m_message(std::move(message)) {}
    [[nodiscard]] const std::string &message() const noexcept { return m_message; }

private:
    std::string m_message;
};

// Malformed text (JSON, dates, numbers); text form "FormatException: " + message [+ ": " + source].
class FormatException : public AppException
{
public:
    explicit FormatException(std::string message, const std::string &source = {})
        : AppException("FormatException: " + message + (source.empty() ? "" : ": " + source)),
          m_message(std::move(message)) {}
    [[nodiscard]] const std::string &message() const noexcept { return m_message; }

private:
    std::string m_message;
};

class TimeoutException : public AppException
{
public:
    explicit TimeoutException(const std::string &message) : AppException("TimeoutException: " + message) {}
};

class SocketException : public AppException
{
public:
    explicit SocketException(const std::string &message) : AppException("SocketException: " + message) {}
};

// Programming faults: not part of the family above, reported as "An unexpected error occurred".
class ArgumentError : public std::invalid_argument
{
public:
    explicit ArgumentError(const std::string &message) : std::invalid_argument(message) {}
    [[nodiscard]] std::string message() const { return what(); }
};

class StateError : public std::logic_error
{
public:
    explicit StateError(const std::string &message) : std::logic_error(message) {}
};

// The text form of any caught failure, as it appears inside composed messages.
[[nodiscard]] std::string exceptionText(const std::exception &error);
[[nodiscard]] std::string exceptionText(const std::exception_ptr &error);

} // namespace korvena

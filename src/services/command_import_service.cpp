/*
 * Turns a file picked by the user into a list of checked commands. The path goes through a check
 * of name and size, a read of the whole content and a parse; each array element then passes a
 * check of its raw JSON, the conversion to Command and a check of its payload. Two kinds of
 * failure are kept apart: trouble with the file ends the import with CommandImportException, while
 * trouble with one element throws the internal Skip, which the loop catches and logs. No command
 * is run or stored here.
 */
#include "services/command_import_service.h"

#include "models/data/env_parameters.h"
#include "models/esdc/tax_config.h"
#include "utils/json_writer.h"
#include "utils/logger.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <set>
#include <string>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

const std::vector<std::string> allowedExtensions{"commands", "json", "txt"};

[[noreturn]] void refuse(const std::string &message)
{
    throw CommandImportException(message);
}

// An element that is skipped, with the reason for the diagnostic log.
struct Skip
{
    // Skip does not derive from std::exception, so the handler in parseCommands that names it is
    // the one that catches it.
    std::string reason;
};

// Text comes back without quotes and other JSON is written out, so a commandId of 42 becomes "42"
// and fails the UUID pattern with a readable reason.
std::string idText(const Json &id)
{
    return id.is_string() ? id.get<std::string>() : writeJson(id);
}

// The same checks the back-end batch relies on: the presence of the fields, then the types.
void validateCommandJson(const Json &json, std::size_t i)
{
    const std::string at = std::to_string(i);
    for (const char *key : {"commandId", "type", "payload"}) {
        const auto found = json.find(key);
        // A field that is present but null counts as missing.
        if (found == json.end() || found->is_null())
            throw Skip{"Command at index " + at + " missing " + key};
    }
    static const QRegularExpression uuid(
        u"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"_s);
    const std::string id = idText(json["commandId"]);
    if (!uuid.match(QString::fromStdString(id)).hasMatch())
        throw Skip{"Invalid commandId format at index " + at + ": " + id};
    const Json &type = json["type"];
    // Checked before the conversion below: an exception from get would not be a Skip, so it would
    // leave the loop and importFile would refuse the whole file.
    if (!type.is_number_integer())
        throw Skip{"Invalid type at index " + at + ": must be an integer"};
    if (!commandTypeFromCode(double(type.get<std::int64_t>())))
        throw Skip{"Invalid command type at index " + at + ": " + writeJson(type)};
}

// Payloads that become the card's stored configuration are read by the same readers that read the
// stored files later, so a file cannot leave a configuration behind that the device cannot load.
void validateCommand(const Command &command, std::size_t i)
{
    const std::string at = std::to_string(i);
    // There is no default branch: a command type added to the enum passes unchecked until it gets
    // a case here.
    switch (command.type) {
    case CommandType::setTaxRates: {
        Json json;
        try {
            json = parseJson(command.payload);
        } catch (const std::exception &e) {
            throw Skip{"Invalid tax rates payload at index " + at + ": " + exceptionText(e)};
        }
        if (!json.is_array())
            throw Skip{"Invalid tax rates payload at index " + at + ": expected JSON array"};
        // The payload is the bare array of groups while the reader wants an object, hence the
        // wrapping; EnvService::parseTaxConfig does the same with a stored array. The result is
        // dropped, since only a throw matters.
        try {
            (void)TaxConfig::fromJson(Json{{"taxRateGroups", json}});
        } catch (const std::exception &e) {
            throw Skip{"Invalid tax rates payload at index " + at + ": " + exceptionText(e)};
        }
        return;
    }
    case CommandType::setTimeServerUrl:
    case CommandType::setVerificationUrl: {
        // Text such as "timeserver" is a valid relative URL, a path with neither scheme nor host,
        // so isValid alone would let it through.
        const QUrl url(QString::fromStdString(command.payload), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
            throw Skip{"Invalid URL in command at index " + at + ": " + command.payload};
        return;
    }
    case CommandType::setTaxCoreEnv: {
        Json json;
        try {
            json = parseJson(command.payload);
        } catch (const std::exception &e) {
            throw Skip{"Invalid tax core env payload at index " + at + ": " + exceptionText(e)};
        }
        if (!json.is_object())
            throw Skip{"Invalid tax core env payload at index " + at + ": expected JSON object"};
        // Tests only that the key exists; a null value gets past this loop and is left to
        // EnvParameters::fromJson.
        for (const char *key : {"organizationName", "serverTimeZone", "endpoints", "environmentName"}) {
            if (!json.contains(key))
                throw Skip{"Tax core env at index " + at + " missing required field: " + key};
        }
        try {
            (void)EnvParameters::fromJson(json);
        } catch (const std::exception &e) {
            throw Skip{"Invalid tax core env payload at index " + at + ": " + exceptionText(e)};
        }
        return;
    }
    case CommandType::forwardProofOfAudit:
    case CommandType::forwardSecureElementDirective:
        if (command.payload.empty())
            throw Skip{"Empty payload for command at index " + at};
        return;
    }
}

} // namespace

QCoro::Task<std::optional<std::vector<Command>>> CommandImportService::importCommandsFromFile(FilePicker &picker)
{
    const QString title = u"Select commands file"_s;
    const std::optional<QString> path = co_await picker.pickFile(title);
    // No path means nothing was chosen. An import that did run does not return an empty list,
    // because parseCommands refuses a file without an accepted command.
    if (!path)
        co_return std::nullopt;
    co_return importFile(*path);
}

std::vector<Command> CommandImportService::importFile(const QString &path)
{
    try {
        validateFile(path);
        return parseCommands(readFileContent(path));
    } catch (const CommandImportException &) {
        // Passed on as it is, so the reason given by an inner step reaches the user without the
        // general prefix added below.
        throw;
    } catch (const std::exception &e) {
        refuse("Failed to import commands: " + exceptionText(e));
    }
}

void CommandImportService::validateFile(const QString &path)
{
    const QFileInfo file(path);
    const QString name = file.fileName();
    if (name.isEmpty())
        refuse("Invalid file name");
    // Lower-cased, so "X.JSON" is accepted; the name pattern further down is case-sensitive but
    // only leads to a log entry.
    const std::string extension = file.suffix().toLower().toStdString();
    if (!file.fileName().contains(u'.') || std::find(allowedExtensions.begin(), allowedExtensions.end(), extension)
                                               == allowedExtensions.end()) {
        std::string list;
        for (const std::string &allowed : allowedExtensions)
            list += (list.empty() ? "." : ", .") + allowed;
        refuse("Invalid file type. Allowed extensions: " + list);
    }
    // The limit itself is allowed: 10485760 bytes pass, one more is refused. A missing file has
    // size 0 here and is reported by readFileContent.
    if (file.size() > maxFileSize)
        refuse("File too large. Maximum size: 10MB");
    static const QRegularExpression expected(u"^[A-Z0-9]{8}\\.(commands|json|txt)$"_s);
    if (!expected.match(name).hasMatch())
        Logger::info("[CommandImportService.validateFile] unexpected file name: " + name.toStdString());
}

QByteArray CommandImportService::readFileContent(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        refuse("File not found");
    if (!file.open(QIODevice::ReadOnly))
        refuse("Failed to read file: " + file.errorString().toStdString());
    return file.readAll();
}

std::vector<Command> CommandImportService::parseCommands(const QByteArray &content)
{
    Json json;
    try {
        json = parseJson(std::string_view(content.constData(), std::size_t(content.size())));
    } catch (const std::exception &e) {
        refuse("Invalid file format: " + exceptionText(e));
    }
    if (!json.is_array())
        refuse("Invalid file format. Expected JSON array of commands");

    std::vector<Command> accepted;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const Json &element = json[i];
        try {
            if (!element.is_object())
                throw Skip{"Command at index " + std::to_string(i) + " is not an object"};
            validateCommandJson(element, i);
            Command command;
            try {
                command = Command::fromJson(element);
            } catch (const std::exception &e) {
                throw Skip{"Command at index " + std::to_string(i) + " unreadable: " + exceptionText(e)};
            }
            // The id counts as seen before its payload is checked, so a later element with the
            // same id is skipped even when the first one fails validateCommand.
            if (!seen.insert(command.commandId).second)
                throw Skip{"Duplicate commandId at index " + std::to_string(i) + ": " + command.commandId};
            validateCommand(command, i);
            accepted.push_back(std::move(command));
        } catch (const Skip &skip) {
            Logger::warning("[CommandImportService.parseCommands] skipped: " + skip.reason);
        }
    }
    // Reached for an empty array as well as for one whose elements were all skipped.
    if (accepted.empty())
        refuse("No valid commands found in file");
    return accepted;
}

} // namespace korvena

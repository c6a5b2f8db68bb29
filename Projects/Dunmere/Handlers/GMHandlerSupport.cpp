/*
 * Shared helpers for the GM handlers: request members are found by name through a fixed table and
 * read with the typed readers, statement texts grow piece by piece and become empty once a piece
 * is too long, and connections come back owned by a ConnectionPtr, or null with the database's
 * reason. Nothing keeps state between calls.
 */
#include "GMHandlerSupport.h"

#include "GMJson.h"
#include "JsonReader.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace GMHandlerSupport {

namespace {

struct FieldName {
    RequestField field;
    const char* key;
};

// Every RequestField has one entry here, so keyOf finds each of them.
const FieldName kFieldNames[] = {
    {RF_ServerID, "ServerID"}, {RF_Name, "Name"}, {RF_Account, "Account"},     {RF_Status, "Status"},
    {RF_Type, "Type"},         {RF_Flag, "Flag"}, {RF_StartTime, "StartTime"}, {RF_StopTime, "StopTime"},
};

const char* keyOf(RequestField field)
{
    for (const FieldName& entry : kFieldNames) {
        if (entry.field == field) {
            return entry.key;
        }
    }
    return "";
}

}  // namespace

ParseStatus parseObject(const std::string& text, Json::Value& value, std::string& errors)
{
    if (!Engine::readJson(text, &value, &errors)) {
        return PS_Invalid;
    }
    // Valid JSON that is null, an array or a scalar, such as the text 5, gives PS_NotObject.
    return value.isObject() ? PS_Ok : PS_NotObject;
}

Engine::Int32 readInteger(const Json::Value& object, const char* key)
{
    return readJsonInt(object[key], key);
}

std::string readString(const Json::Value& object, const char* key)
{
    return readJsonText(object[key], key);
}

void readFields(const Json::Value& request, const RequestField* fields, size_t count, RequestFields& out)
{
    // Members are read in the given order, so the first mistyped one throws and the later ones
    // stay as they were in out.
    for (size_t i = 0; i < count; ++i) {
        const char* key = keyOf(fields[i]);
        switch (fields[i]) {
        case RF_ServerID:
            out.serverID = readInteger(request, key);
            break;
        case RF_Name:
            out.name = readString(request, key);
            break;
        case RF_Account:
            out.account = readString(request, key);
            break;
        case RF_Status:
            out.status = readInteger(request, key);
            break;
        case RF_Type:
            out.type = readInteger(request, key);
            break;
        case RF_Flag:
            out.flag = readInteger(request, key);
            break;
        case RF_StartTime:
            out.startTime = readInteger(request, key);
            break;
        case RF_StopTime:
            out.stopTime = readInteger(request, key);
            break;
        }
    }
}

StatementText::StatementText(size_t limit, size_t pieceLimit) : mLimit(limit), mPieceLimit(pieceLimit), mFits(true) {}

void StatementText::appendHead(const std::string& head)
{
    // The terminator counts against the limit: with limit 1024 a head of 1023 bytes fits and one
    // of 1024 spoils the text, which is then emptied.
    if (mFits && mText.size() + head.size() >= mLimit) {
        mFits = false;
        mText.clear();
    }
    if (mFits) {
        mText += head;
    }
}

void StatementText::append(const char* format, ...)
{
    if (!mFits) {
        return;
    }
    // A fresh buffer for each piece; vsnprintf returns the length the whole piece would take, so a
    // result at or above pieceLimit means it was cut. Example: with 128, a piece of 127 bytes fits
    // and one of 128 spoils the text.
    std::vector<char> piece(mPieceLimit);
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(piece.data(), piece.size(), format, args);
    va_end(args);
    // A piece cut by its buffer, or a text that would outgrow its own, is
    // never sent: a shortened condition would ask for other rows.
    if (written < 0 || static_cast<size_t>(written) >= mPieceLimit ||
        mText.size() + static_cast<size_t>(written) >= mLimit) {
        mFits = false;
        mText.clear();
        return;
    }
    mText.append(piece.data(), static_cast<size_t>(written));
}

GeneratedStatement::GeneratedStatement() : mFits(true) {}

void GeneratedStatement::append(const char* format, ...)
{
    if (!mFits) {
        return;
    }
    char piece[512];
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(piece, sizeof(piece), format, args);
    va_end(args);
    // Unlike StatementText, the whole text has no limit, only each piece; a spoilt text keeps its
    // earlier pieces, but text() returns "" for it.
    if (written < 0 || static_cast<size_t>(written) >= sizeof(piece)) {
        mFits = false;
        return;
    }
    mText.append(piece, static_cast<size_t>(written));
}

std::string GeneratedStatement::text() const
{
    return mFits ? mText : std::string();
}

bool escape(Engine::DB::Database& connection, const std::string& text, std::string& escaped)
{
    // The size is passed with the data, so the whole string is escaped, zero bytes included.
    return connection.escapeString(text.data(), text.size(), escaped);
}

std::string textColumn(const Engine::DB::ResultSet& rows, Engine::Int32 column, size_t size)
{
    // One zeroed byte more than getString is given, so the buffer always ends in a terminator
    // whatever it writes into its size bytes.
    std::vector<char> buffer(size + 1, '\0');
    rows.getString(column, buffer.data(), static_cast<Engine::Int32>(size));
    return std::string(buffer.data());
}

ConnectionPtr connect(const DunmereConfig::DBlinkinfo& link, std::string* error)
{
    ConnectionPtr connection(new Engine::DB::Database(link.hostname.c_str(), link.username.c_str(),
                                                      link.password.c_str(), link.database.c_str(), link.hostport));
    if (!connection->connect()) {
        // A missing or empty reason becomes "no reason given", so the caller's log line always
        // names one.
        if (error != nullptr) {
            // Read before the object goes: the reason lives in its session.
            const char* reason = connection->getError();
            *error = reason != nullptr && *reason != '\0' ? reason : "no reason given";
        }
        return ConnectionPtr();
    }
    return connection;
}

std::string linkName(const DunmereConfig::DBlinkinfo& link)
{
    return "database " + link.database + " on " + link.hostname + ":" + std::to_string(link.hostport);
}

ConnectionPtr connectOrLog(Engine::ConsoleLogger& logger, const DunmereConfig::DBlinkinfo& link,
                           const char* failureLine)
{
    std::string reason;
    // The handler's own line comes first, then the link, named without its user or password, and
    // the reason.
    ConnectionPtr connection = connect(link, &reason);
    if (!connection) {
        logger.error("%s", failureLine);
        logger.error("Connecting to %s failed: %s", Engine::logText(linkName(link)).c_str(),
                     Engine::logText(reason).c_str());
    }
    return connection;
}

}  // namespace GMHandlerSupport

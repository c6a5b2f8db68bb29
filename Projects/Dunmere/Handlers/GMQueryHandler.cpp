/*
 * Answers a GM request by parsing its JSON text, reading the configured fields into a QueryRun and
 * passing that run to the subclass's runQuery. The reply value the subclasses fill is then
 * serialised and sent back with the result code. runStatement is the shared step that prepares a
 * statement, walks every result set and hands each one to takeRows. escapeValue and getLogTables
 * are helpers for building statements.
 */
#include "GMQueryHandler.h"

#include <ctime>
#include <exception>

#include "JsonWriter.h"
#include "ConsoleLogger.h"

using namespace GMHandlerSupport;

GMQueryHandler::GMQueryHandler(const char* logTag, const RequestField* fields, size_t fieldCount)
    : mLogger(logTag), mFields(fields), mFieldCount(fieldCount)
{}

bool GMQueryHandler::handle(GMRequest* request, GMSystem* target)
{
    const DunmereConfig* config = target->getConfig();
    // Without a configuration nothing can be queried, so the answer is an empty object with
    // GMR_DBError.
    if (!config) {
        sendToWeb(request, GMR_DBError, "{}");
        return true;
    }
    std::string reply;
    GMResult code = query(request->mRequestData, *config, reply);
    sendToWeb(request, code, reply);
    return true;
}

GMResult GMQueryHandler::query(const std::string& requestData, const DunmereConfig& config, std::string& reply)
{
    Run run;
    // Started before parsing, so even a request that fails to parse answers with the member's
    // empty reply shape.
    startReply(run);
    GMResult code = GMR_Unknown;
    Json::Value request;
    std::string errors;
    switch (parseObject(requestData, request, errors)) {
    case PS_Invalid:
        mLogger.error("Request parse error: %s.", Engine::logText(errors).c_str());
        code = GMR_RequestError;
        break;
    case PS_NotObject:
        code = notAnObject();
        break;
    case PS_Ok:
        try {
            // A readFields exception becomes GMR_RequestError, and no statement runs.
            readFields(request, mFields, mFieldCount, run.fields);
        } catch (const std::exception& e) {
            mLogger.error("Parse content failed: %s", e.what());
            code = GMR_RequestError;
            break;
        }
        // Taken once per request, so every statement and row compares against the same moment.
        run.now = static_cast<Engine::Int32>(time(nullptr));
        code = runQuery(config, run);
        break;
    }
    // Written on every path, including the parse failures.
    reply = Engine::writeJson(run.reply);
    return code;
}

void GMQueryHandler::startReply(Run& run) const
{
    run.reply = Json::Value(Json::arrayValue);
}

bool GMQueryHandler::bindRows(Engine::DB::ResultSet& rows)
{
    return rows.bindResult();
}

void GMQueryHandler::logStatement(const std::string&) {}

void GMQueryHandler::runStatement(Engine::DB::Database& connection, const std::string& sql, bool dailyTable, Run& run)
{
    logStatement(sql);
    StatementPtr statement(connection.prepareStatement(sql.c_str()));
    if (!statement) {
        logStatementError(connection);
        // A day without log lines has no table: nothing to read, no fault.
        if (!dailyTable || connection.getErrNo() != kNoSuchTable) {
            run.failed = true;
        }
        return;
    }
    ResultSetPtr result(statement->executeQuery());
    if (!result) {
        mLogger.error("[%s:%s] Statement failed: %s", connection.getHostname(), connection.getDatabase(),
                      statement->getError());
        run.failed = true;
        return;
    }
    // Reset for each statement, so a stop set while reading one statement does not carry over to
    // the next.
    run.skipResultSets = false;
    while (result && !run.skipResultSets) {
        // A set that fails to bind or has no first row is passed over, and the loop still moves to
        // the next set.
        if (bindRows(*result) && result->hasResult()) {
            takeRows(*result, run);
        }
        // The previous set is released before the next is fetched; the loop ends when
        // hasMoreResultSet yields none.
        result.reset();
        result.reset(statement->hasMoreResultSet());
    }
}

bool GMQueryHandler::escapeValue(Engine::DB::Database& connection, const std::string& text, Run& run,
                                 std::string& escaped)
{
    if (!escape(connection, text, escaped)) {
        mLogger.error("[%s:%s] Cannot escape a request text.", connection.getHostname(), connection.getDatabase());
        run.failed = true;
        return false;
    }
    return true;
}

std::vector<std::string> GMQueryHandler::getLogTables(Engine::Int32 startTime, Engine::Int32 stopTime) const
{
    std::vector<std::string> days;
    getLogTableSuffix(startTime, stopTime, days);
    return days;
}

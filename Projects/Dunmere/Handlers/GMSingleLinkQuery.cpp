/*
 * Runs a member's statements on the single database of the configured kind for the request's
 * server ID. runQuery checks the fields, finds and connects the one link, and lets queryLink run
 * its statements. It then releases the connection before finishReply and maps run.refused and
 * run.failed to the result code, with refused taking precedence.
 */
#include "GMSingleLinkQuery.h"

#include <vector>

GMSingleLinkQuery::GMSingleLinkQuery(const char* logTag, DunmereConfig::DBType dbType,
                                     const GMHandlerSupport::RequestField* fields, size_t fieldCount)
    : GMQueryHandler(logTag, fields, fieldCount), mDBType(dbType)
{}

GMResult GMSingleLinkQuery::notAnObject()
{
    mLogger.error("Request parse error, invalid json data.");
    return GMR_RequestError;
}

GMResult GMSingleLinkQuery::runQuery(const DunmereConfig& config, Run& run)
{
    if (!check(run.fields)) {
        return GMR_RequestError;
    }
    std::vector<DunmereConfig::DBlinkinfo> links;
    // Zero links and several links for the server ID are both treated as a lookup failure.
    if (!config.getDBLinkinfo(run.fields.serverID, mDBType, links) || links.size() != 1) {
        mLogger.error("Can't found DB info.");
        return GMR_DBError;
    }
    GMHandlerSupport::ConnectionPtr connection =
        GMHandlerSupport::connectOrLog(mLogger, links.front(), "Connecting to log database failed.");
    if (!connection) {
        return GMR_DBError;
    }
    queryLink(*connection, run);
    connection.reset();
    finishReply(run);
    if (run.refused) {
        return GMR_RequestError;
    }
    return run.failed ? GMR_DBError : GMR_Ok;
}

void GMSingleLinkQuery::finishReply(Run&) {}

void GMSingleLinkQuery::runGenerated(Engine::DB::Database& connection, const std::string& sql, bool dailyTable,
                                     Run& run)
{
    // generateSQL returns empty text when the statement did not fit. That counts as a refusal
    // answered with GMR_RequestError, not as a database failure.
    if (sql.empty()) {
        logStatementError(connection);
        run.refused = true;
        return;
    }
    runStatement(connection, sql, dailyTable, run);
}

bool GMSingleLinkQuery::checkName(const std::string& name)
{
    if (name.empty()) {
        mLogger.error("Player name is empty.");
        return false;
    }
    return true;
}

void GMSingleLinkQuery::logStatementError(Engine::DB::Database& connection)
{
    mLogger.error("[%s:%s] Can't create statement!", connection.getHostname(), connection.getDatabase());
}

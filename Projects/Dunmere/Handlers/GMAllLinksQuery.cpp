/*
 * Runs one query over every configured link of a kind: runQuery checks for a key, gets the links
 * for the request's server ID and hands each connected link to queryLink, which by default builds
 * and runs one statement. Failures and refusals only set flags in the Run, so the loop always
 * visits every link, and finalCode turns those flags and the row count into the reply's one code.
 */
#include "GMAllLinksQuery.h"

GMAllLinksQuery::GMAllLinksQuery(const char* logTag, const char* statementError, DunmereConfig::DBType dbType,
                                 const GMHandlerSupport::RequestField* fields, size_t fieldCount)
    : GMQueryHandler(logTag, fields, fieldCount), mStatementError(statementError), mDBType(dbType)
{}

bool GMAllLinksQuery::hasKey(const GMHandlerSupport::RequestFields&) const
{
    return true;
}

GMResult GMAllLinksQuery::notAnObject()
{
    return GMR_Unknown;
}

GMResult GMAllLinksQuery::runQuery(const DunmereConfig& config, Run& run)
{
    // Without a key no link is looked up or opened, and the answer is 2008.
    if (!hasKey(run.fields)) {
        return GMR_NotFoundData;
    }
    std::vector<DunmereConfig::DBlinkinfo> links;
    // A failed lookup still reaches finalCode with no links, so the answer is 2004 rather than
    // 2008.
    if (!getLinks(config, run, links)) {
        run.failed = true;
    }
    for (const DunmereConfig::DBlinkinfo& link : links) {
        GMHandlerSupport::ConnectionPtr connection =
            GMHandlerSupport::connectOrLog(mLogger, link, "Connecting to Server Default failed.");
        // A failed link is skipped so the others still add their rows; the flag makes the final
        // code 2004.
        if (!connection) {
            run.failed = true;
            continue;
        }
        queryLink(*connection, run);
    }
    return finalCode(run);
}

bool GMAllLinksQuery::getLinks(const DunmereConfig& config, const Run& run,
                               std::vector<DunmereConfig::DBlinkinfo>& links)
{
    if (!config.getDBLinkinfo(run.fields.serverID, mDBType, links)) {
        mLogger.error("Can not found DB info.");
        return false;
    }
    return true;
}

void GMAllLinksQuery::queryLink(Engine::DB::Database& connection, Run& run)
{
    std::string sql;
    // The base buildStatement always returns false, so a member that does not override it only
    // logs here and runs nothing.
    if (!buildStatement(connection, run, sql)) {
        logStatementError(connection);
        return;
    }
    runStatement(connection, sql, false, run);
}

bool GMAllLinksQuery::buildStatement(Engine::DB::Database&, Run&, std::string&)
{
    return false;
}

GMHandlerSupport::StatementText GMAllLinksQuery::statementText()
{
    return GMHandlerSupport::StatementText(1024, 128);
}

bool GMAllLinksQuery::buildKeyStatement(Engine::DB::Database& connection, Run& run, const char* head,
                                        const char* serverColumn, const char* keyTest, const std::string& key,
                                        bool prefix, std::string& sql)
{
    std::string value;
    if (!escapeValue(connection, key, run, value)) {
        return false;
    }
    GMHandlerSupport::StatementText text = statementText();
    text.appendHead(head);
    // Example: head "select * from T where 1=1", server ID 5, serverColumn "ServerID", keyTest
    // "Name like", key ab and prefix true give select * from T where 1=1 and ServerID = 5 and Name
    // like "ab%".
    if (run.fields.serverID != 0) {
        text.append(" and %s = %d", serverColumn, run.fields.serverID);
    }
    // This condition is one piece of at most 127 bytes, so a long escaped key spoils the text and
    // the request is refused with 2005.
    text.append(" and %s \"%s%s\"", keyTest, value.c_str(), prefix ? "%" : "");
    return finishStatement(text, run, sql);
}

bool GMAllLinksQuery::finishStatement(const GMHandlerSupport::StatementText& text, Run& run, std::string& sql)
{
    if (!text.fits()) {
        run.refused = true;
        return false;
    }
    sql = text.text();
    return true;
}

GMResult GMAllLinksQuery::finalCode(const Run& run) const
{
    // Refusal outranks failure, which outranks rows: a failed link plus rows from another still
    // answers 2004.
    if (run.refused) {
        return GMR_RequestError;
    }
    if (run.failed) {
        return GMR_DBError;
    }
    return run.rows > 0 ? GMR_Ok : GMR_NotFoundData;
}

void GMAllLinksQuery::logStatement(const std::string& sql)
{
    // The statement holds names from the request: escaped for SQL, not for
    // the log.
    mLogger.log("%s", Engine::logText(sql).c_str());
}

void GMAllLinksQuery::logStatementError(Engine::DB::Database& connection)
{
    if (mStatementError) {
        mLogger.error("%s[%s:%s] can't create statement!", mStatementError, connection.getHostname(),
                      connection.getDatabase());
    }
}

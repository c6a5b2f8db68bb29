#ifndef DUNMERE_GMQUERYHANDLER_H
#define DUNMERE_GMQUERYHANDLER_H

#include <string>

#include "ConsoleLogger.h"
#include "DunmereConfig.h"
#include "GMHandlerSupport.h"
#include "GMSystemHandler.h"

// Base of the handlers that answer from a database at once: parses the
// request, reads the member's fields, lets the skeleton (all links or a
// single link) run the statements, and answers with sendToWeb. handle()
// always answers, so it always returns true.
//
// Runs on the GM worker's thread, one request at a time per instance; every
// connection is opened and released within one request.
class GMQueryHandler : public GMSystemHandler {
public:
    bool handle(GMRequest* request, GMSystem* target) override;

    // The code and reply text for one request text under `config`: what
    // handle() answers.
    GMResult query(const std::string& requestData, const DunmereConfig& config, std::string& reply);

protected:
    typedef GMHandlerSupport::QueryRun Run;

    GMQueryHandler(const char* logTag, const GMHandlerSupport::RequestField* fields, size_t fieldCount);

    // The reply value (and result object) before anything is found.
    virtual void startReply(Run& run) const;
    // The answer to a request that is JSON but not an object.
    virtual GMResult notAnObject() = 0;
    // The skeleton's work once the fields are read; returns the code.
    virtual GMResult runQuery(const DunmereConfig& config, Run& run) = 0;
    // Reads the rows of one bound result set that has a first row.
    virtual void takeRows(Engine::DB::ResultSet& rows, Run& run) = 0;
    // The member's line for a statement that cannot be created.
    virtual void logStatementError(Engine::DB::Database& connection) = 0;
    // Binds a result set for takeRows; false passes it over.
    virtual bool bindRows(Engine::DB::ResultSet& rows);
    // Statements are logged by the all-links members only.
    virtual void logStatement(const std::string& sql);

    // Logs, prepares and runs `sql`, handing every bound result set that has
    // a first row to takeRows. A daily log table that does not exist is
    // passed over (with the statement line) when `dailyTable` is set; any
    // other failure marks the run failed.
    void runStatement(Engine::DB::Database& connection, const std::string& sql, bool dailyTable, Run& run);
    // A text value escaped on `connection`; on failure the run is marked.
    bool escapeValue(Engine::DB::Database& connection, const std::string& text, Run& run, std::string& escaped);
    // The day suffixes of the daily log tables from `stopTime` back to
    // `startTime`, newest first.
    std::vector<std::string> getLogTables(Engine::Int32 startTime, Engine::Int32 stopTime) const;

    Engine::ConsoleLogger mLogger;

private:
    const GMHandlerSupport::RequestField* mFields;
    size_t mFieldCount;
};

#endif

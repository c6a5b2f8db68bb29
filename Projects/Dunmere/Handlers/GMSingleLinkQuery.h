#ifndef DUNMERE_GMSINGLELINKQUERY_H
#define DUNMERE_GMSINGLELINKQUERY_H

#include <string>

#include "GMQueryHandler.h"

// The single-link query: the server ID must name exactly one database of the
// member's kind; the member's statements run on it and the code is 0 once
// they have run, with or without rows. A refused request (a check, or a text
// too long for its statement) answers 2005; a database that cannot be found
// or reached, or a statement that fails, 2004.
class GMSingleLinkQuery : public GMQueryHandler {
protected:
    GMSingleLinkQuery(const char* logTag, DunmereConfig::DBType dbType, const GMHandlerSupport::RequestField* fields,
                      size_t fieldCount);

    // The member's checks of the request's fields; false (logged) refuses it.
    virtual bool check(const GMHandlerSupport::RequestFields& fields) = 0;
    // Everything asked of the connected database.
    virtual void queryLink(Engine::DB::Database& connection, Run& run) = 0;
    // Turns what was gathered into the reply value, once the link is done.
    virtual void finishReply(Run& run);

    // Runs the statement a member made with generateSQL: an empty text is
    // one that did not fit, and refuses the request.
    void runGenerated(Engine::DB::Database& connection, const std::string& sql, bool dailyTable, Run& run);
    // A refusal of an empty name, with the members' common line.
    bool checkName(const std::string& name);

    GMResult notAnObject() override;
    GMResult runQuery(const DunmereConfig& config, Run& run) override;
    void logStatementError(Engine::DB::Database& connection) override;

private:
    DunmereConfig::DBType mDBType;
};

#endif

#ifndef DUNMERE_GMALLLINKSQUERY_H
#define DUNMERE_GMALLLINKSQUERY_H

#include <string>
#include <vector>

#include "GMQueryHandler.h"

// The all-links query: every link the configuration gives for the request's
// server ID (server ID 0: every link of the kind) is queried in turn, the
// rows of all links go into one reply, and the code says whether any row was
// found: 0 with rows, 2008 without. A missing link, a connection or a
// statement that fails makes the answer 2004 (with whatever the other links
// gave), a request text too long for its statement 2005.
class GMAllLinksQuery : public GMQueryHandler {
protected:
    // `statementError`: the name in the member's "%s[%s:%s] can't create
    // statement!" line; null for a member that logs none.
    GMAllLinksQuery(const char* logTag, const char* statementError, DunmereConfig::DBType dbType,
                    const GMHandlerSupport::RequestField* fields, size_t fieldCount);

    // False when the request names nothing to look for: no database is opened.
    virtual bool hasKey(const GMHandlerSupport::RequestFields& fields) const;
    // The links to visit; false (logged) when there is none.
    virtual bool getLinks(const DunmereConfig& config, const Run& run, std::vector<DunmereConfig::DBlinkinfo>& links);
    // Everything asked of one connected link; by default one statement.
    virtual void queryLink(Engine::DB::Database& connection, Run& run);
    // The member's statement for one link; false when it cannot be made.
    virtual bool buildStatement(Engine::DB::Database& connection, Run& run, std::string& sql);
    // The code once every link has been visited.
    virtual GMResult finalCode(const Run& run) const;

    // A statement text of at most 1023 bytes whose conditions hold at most
    // 127 bytes each.
    static GMHandlerSupport::StatementText statementText();
    // The statement of a member that looks a text up: `head`, then
    // " and <serverColumn> = <server ID>" unless the server ID is 0, then
    // " and <keyTest> \"<escaped key>\"", the key followed by a percent
    // sign when it is a prefix. False when it cannot be made.
    bool buildKeyStatement(Engine::DB::Database& connection, Run& run, const char* head, const char* serverColumn,
                           const char* keyTest, const std::string& key, bool prefix, std::string& sql);
    // The text when it fits; otherwise the request is refused.
    static bool finishStatement(const GMHandlerSupport::StatementText& text, Run& run, std::string& sql);

    GMResult notAnObject() override;
    GMResult runQuery(const DunmereConfig& config, Run& run) override;
    void logStatement(const std::string& sql) override;
    void logStatementError(Engine::DB::Database& connection) override;

private:
    const char* mStatementError;
    DunmereConfig::DBType mDBType;
};

#endif

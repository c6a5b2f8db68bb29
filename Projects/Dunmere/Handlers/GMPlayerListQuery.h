#ifndef DUNMERE_GMPLAYERLISTQUERY_H
#define DUNMERE_GMPLAYERLISTQUERY_H

#include "GMAllLinksQuery.h"

// Players whose name or account starts with the request's text, with their
// values and whether they are muted or banned now, over every game database
// of the server ID.
class GMPlayerListQuery : public GMAllLinksQuery {
protected:
    // `keyField` is RF_Name or RF_Account, matched as a prefix of the column
    // of that name.
    GMPlayerListQuery(const char* logTag, const char* statementError, GMHandlerSupport::RequestField keyField);

    bool hasKey(const GMHandlerSupport::RequestFields& fields) const override;
    bool buildStatement(Engine::DB::Database& connection, Run& run, std::string& sql) override;
    void takeRows(Engine::DB::ResultSet& rows, Run& run) override;

private:
    GMHandlerSupport::RequestField mKeyField;
    GMHandlerSupport::RequestField mFields[2];
};

#endif

#ifndef DUNMERE_GMRECORDCHECK_H
#define DUNMERE_GMRECORDCHECK_H

#include <string>
#include <vector>

#include "GMAllLinksQuery.h"

// A check of past GM actions of one kind: the records of that action in the
// GM log database's GMRecord table, filtered by time, by the server ID of
// the recorded request and (notices) by a flag mask, each recorded request
// parsed again to report its parameters. The all-links query over the one
// GM log database link; at most 101 entries unless the member lists all.
class GMRecordCheck : public GMAllLinksQuery {
public:
    // The columns of one GMRecord row beside the recorded request.
    struct RecordColumns {
        Engine::Int32 operatorID = 0;
        Engine::Int32 action = 0;
        Engine::Int32 time = 0;
        Engine::Int32 result = 0;
    };

protected:
    // `capped`: at most 101 entries are listed.
    GMRecordCheck(const char* logTag, const char* statementError, GMAction recordedAction, const char* entryKey,
                  bool capped, const GMHandlerSupport::RequestField* fields, size_t fieldCount);

    // The detail object of one recorded request; throws std::runtime_error
    // when a member has the wrong type, false when the entry is filtered out.
    virtual bool readEntry(const Json::Value& stored, const Run& run, const RecordColumns& columns,
                           Json::Value& detail) = 0;

    // The detail of a mute, ban (with "Long") or kick.
    static void readSanction(const Json::Value& stored, const RecordColumns& columns, bool withLong,
                             Json::Value& detail);

    bool getLinks(const DunmereConfig& config, const Run& run, std::vector<DunmereConfig::DBlinkinfo>& links) override;
    bool buildStatement(Engine::DB::Database& connection, Run& run, std::string& sql) override;
    void takeRows(Engine::DB::ResultSet& rows, Run& run) override;

private:
    // False when the row gives no entry (logged where it is a fault).
    bool readRow(Engine::DB::ResultSet& rows, const Run& run, Json::Value& entry);

    GMAction mRecordedAction;
    const char* mEntryKey;
    bool mCapped;
};

#endif

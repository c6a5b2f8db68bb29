#ifndef DUNMERE_GMLOGTABLEQUERY_H
#define DUNMERE_GMLOGTABLEQUERY_H

#include <string>
#include <vector>

#include "GMSingleLinkQuery.h"

// The single-link query over the daily log tables of one log database: one
// statement per day from the request's StopTime back to its StartTime,
// newest first, until more than 100 records are taken, so a reply holds at
// most 101. A day without a table is passed over.
//
// Members name their statement, their log types and how a row becomes a
// record; most records are a table of keys and columns.
class GMLogTableQuery : public GMSingleLinkQuery {
public:
    // The statement for one daily table; `name` is already escaped. Empty
    // when its first piece does not fit in 511 bytes.
    std::string generateSQL(const char* table, const std::string& name, int serverID, int startTime, int stopTime);

    enum StatementKind {
        SK_Types,           // the common columns of the listed log types
        SK_ActivityReward,  // activity rewards of the listed log types
        SK_Recharge,
        SK_ActivityMall,
        SK_RechargeSum,
    };

    // Columns of the types statement.
    enum TypesColumn {
        TC_LogTime = 0,
        TC_LogType = 1,
        TC_Param0 = 2,
        TC_Param1 = 3,
        TC_Param2 = 4,
        TC_Param3 = 5,
        TC_Description = 6,
    };

    // One member of a record: its key and the column it comes from.
    struct RecordField {
        const char* key;
        Engine::Int32 column;
        bool text;
    };

protected:
    GMLogTableQuery(const char* logTag, StatementKind kind, const std::vector<Engine::Int32>& logTypes,
                    const RecordField* record, size_t recordCount);

    // One record from the current row; false when the row is passed over.
    virtual bool buildRecord(Engine::DB::ResultSet& rows, Json::Value& record);

    bool check(const GMHandlerSupport::RequestFields& fields) override;
    void queryLink(Engine::DB::Database& connection, Run& run) override;
    void takeRows(Engine::DB::ResultSet& rows, Run& run) override;

    // Records are taken while no more than this many are in the reply.
    static const Engine::Int32 kMaxRecords = 100;

    std::vector<Engine::Int32> mLogTypes;
    std::string mLogTypesString;

private:
    StatementKind mKind;
    const RecordField* mRecord;
    size_t mRecordCount;
};

#endif

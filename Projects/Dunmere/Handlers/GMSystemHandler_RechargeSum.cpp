#include <cerrno>
#include <cstdlib>
#include <vector>

#include "GMLogTableQuery.h"

// The total a player recharged over the days of the range.
class GMSystemHandler_RechargeSum : public GMLogTableQuery {
public:
    GMSystemHandler_RechargeSum() : GMLogTableQuery("Handler_RechargeSum", SK_RechargeSum, {}, nullptr, 0) {}

protected:
    void startReply(Run& run) const override { run.reply = Json::Value(Json::nullValue); }

    // The server types a sum over integers as DECIMAL, which is bound as
    // its text.
    bool bindRows(Engine::DB::ResultSet& rows) override { return rows.bindResultDecimalsAsText(); }

    // Each day's statement gives one sum, NULL on a day without recharges.
    // The value is read whatever its type (DECIMAL here, an integer from
    // other servers) and added in 64 bits.
    void takeRows(Engine::DB::ResultSet& rows, Run& run) override
    {
        do {
            Engine::Int64 value = 0;
            if (!readSum(rows, value) || __builtin_add_overflow(run.sum, value, &run.sum)) {
                mLogger.error("Recharge sum out of range.");
                run.failed = true;
                return;
            }
        } while (rows.hasMoreRow());
    }

    void finishReply(Run& run) override
    {
        run.reply = Json::Value(Json::objectValue);
        run.reply["Sum"] = static_cast<Json::Int64>(run.sum);
    }

    // No line for a statement that cannot be created.
    void logStatementError(Engine::DB::Database&) override {}

private:
    static bool readSum(Engine::DB::ResultSet& rows, Engine::Int64& value)
    {
        switch (rows.getFieldType(0)) {
        case Engine::DB::RT_Integer:
        case Engine::DB::RT_BigInteger:
            value = rows.getBigInteger(0, 0);
            return true;
        case Engine::DB::RT_Decimal:
        case Engine::DB::RT_String:
            return readDecimal(rows, value);
        default:
            return false;
        }
    }

    // The integral part of a decimal text; NULL reads 0.
    static bool readDecimal(Engine::DB::ResultSet& rows, Engine::Int64& value)
    {
        const Engine::Int32 length = rows.getLength(0);
        if (length == 0) {
            value = 0;
            return true;
        }
        std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
        rows.getString(0, text.data(), length + 1);
        char* end = nullptr;
        errno = 0;
        const long long parsed = strtoll(text.data(), &end, 10);
        if (errno != 0 || end == text.data() || (*end != '\0' && *end != '.')) {
            return false;
        }
        value = parsed;
        return true;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_RechargeSum, GMA_RechargeSum);

#include "GMLogTableQuery.h"

namespace {

const GMLogTableQuery::RecordField kRecord[] = {
    {"RechargeTime", 0, false},
    {"RechargeAmount", 1, false},
    {"OrderSerial", 2, true},
};

}  // namespace

// The recharges of a player: time, amount and order serial.
class GMSystemHandler_RechargeLog : public GMLogTableQuery {
public:
    GMSystemHandler_RechargeLog() : GMLogTableQuery("Handler_RechargeLog", SK_Recharge, {}, kRecord, 3) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_RechargeLog, GMA_RechargeLog);

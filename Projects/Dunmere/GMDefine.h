#ifndef DUNMERE_GMDEFINE_H
#define DUNMERE_GMDEFINE_H

#include <memory>
#include <string>

#include "HTTP/HttpConnection.h"
#include "Mutex.h"
#include "OwnedHandle.h"
#include "ThreadSafety.h"
#include "Types.h"

// A GM request's "Action". Values 21 to 50 are unassigned; any integer is
// taken in, and one without a registered handler is answered GMR_NoHandler.
enum GMAction : Engine::Int32 {
    GMA_Unkown = 0,
    GMA_PlayerCheck = 1,
    GMA_PlayerCheckOnLine = 2,
    GMA_ItemCheck = 3,
    GMA_ActionLines = 4,
    GMA_Notice = 5,
    GMA_BoardCheck = 6,
    GMA_NoticeCheck = 7,
    GMA_Mail = 8,
    GMA_MailCheck = 9,
    GMA_Mute = 10,
    GMA_MuteCheck = 11,
    GMA_Kick = 12,
    GMA_KickCheck = 13,
    GMA_Ban = 14,
    GMA_BanCheck = 15,
    GMA_AbnormalCheck = 16,
    GMA_MailMonitor = 17,
    GMA_VIP = 18,
    GMA_VIPCheck = 19,
    GMA_ServerInfo = 20,
    GMA_PlayerOnLineNum = 51,
    GMA_RechargeLog = 52,
    GMA_ItemEventLog = 53,
    GMA_ActivityRewardLog = 54,
    GMA_MailLog = 55,
    GMA_ActivityMallLog = 56,
    GMA_MoneyChangeLog = 57,
    GMA_GoldMoneyChangeLog = 58,
    GMA_SparChangeLog = 59,
    GMA_SkillUpgradeLog = 60,
    GMA_SkillAdvanceLog = 61,
    GMA_TalentUnlockLog = 62,
    GMA_TalentUpgradeLog = 63,
    GMA_MeridianUpgradeLog = 64,
    GMA_EquipStoneLog = 65,
    GMA_CombineStoneLog = 66,
    GMA_ArenaLog = 67,
    GMA_EquipUpgradeLog = 68,
    GMA_EquipAdvanceLog = 69,
    GMA_PlayerStateCheck = 70,
    GMA_LedCheck = 71,
    GMA_SetVipLevel = 72,
    GMA_PlayerIdentify = 73,
    GMA_RechargeSum = 74,
    GMA_PlayerInfo = 75,
};

// The code of a GM answer ("errorCode"). Game servers send theirs in a
// signed byte, so from them only -128 to 127 arrive.
enum GMResult : Engine::Int32 {
    GMR_Unknown = -1,
    GMR_Ok = 0,
    GMR_NoServer = 2001,
    GMR_NoHandler = 2002,
    GMR_NoSerialID = 2003,
    GMR_DBError = 2004,
    GMR_RequestError = 2005,
    GMR_NoPlayer = 2006,
    GMR_SignError = 2007,
    GMR_NotFoundData = 2008,
    GMR_Repeat = 2009,
};

// The text of a code ("errorMessage"); "Unknown error." for any other value.
const char* getErrorDesc(GMResult result);

// Ends an HTTP connection handle exactly once.
typedef Engine::HTTP::OwnedHttpConnection GMConnectionPtr;

// One open GM request. It lives in GMSystem's open-request table from intake
// until it is answered; the table shares it with the worker whose handler is
// running on it, so a request answered while its handler runs (the answer
// time-out, its game server) stays alive until the handler lets go. Through
// it, the table owns the caller's connection until the answer.
struct GMRequest {
    GMAction mAction = GMA_Unkown;
    Engine::Int32 mOperatorID = 0;
    // The request's "data" object written again as compact JSON.
    std::string mRequestData;
    // 32 lower-case hex digits.
    std::string mSerialID;
    // Set by a handler that fails; the code the worker answers then.
    GMResult mResult = GMR_Unknown;
    std::string mResponseData;

    // Whoever answers first takes the connection under this lock: a handler
    // (sendToWeb) and GMSystem (the answer time-out, a game server's answer,
    // a disconnect) may answer the same request at once from two threads.
    Engine::Mutex mAnswerMutex;
    // Null once answered.
    GMConnectionPtr mConnection GUARDED_BY(mAnswerMutex);
    // What the handler answered with sendToWeb, whether or not it still
    // reached the caller: the handler's outcome, recorded when the request
    // was answered before its handler returned.
    bool mHandlerAnswered GUARDED_BY(mAnswerMutex) = false;
    GMResult mHandlerResult GUARDED_BY(mAnswerMutex) = GMR_Unknown;

    // Bookkeeping of the table (under its lock): when the request came in
    // (monotonic milliseconds), the game-server connection its command went
    // to (-1 until sent), whether its recording came back, whether a worker's
    // handler is running on it, and whether it was answered (and left the
    // table) while that handler ran, with the code the caller was told.
    // The handler never touches these.
    Engine::UInt64 mIntakeMs = 0;
    Engine::Int32 mClientID = -1;
    bool mRecorded = false;
    bool mHandling = false;
    bool mAnsweredWhileHandling = false;
    GMResult mAnsweredResult = GMR_Unknown;
};

// One command for a game server, queued by a forwarding handler.
struct GMData {
    GMAction mAction = GMA_Unkown;
    Engine::Int32 mServerID = 0;
    std::string mSerialID;
    std::string mJsonData;
};

#endif

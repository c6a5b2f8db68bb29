#ifndef CORVEX_PAYSYSTEMHANDLER_UC_H
#define CORVEX_PAYSYSTEMHANDLER_UC_H

#include <string>

#include "ConsoleLogger.h"
#include "CallbackOnlyHandler.h"

// UC posts a JSON body: the signature and an object "data" whose ten members
// are signed as name=value pairs in byte order of the names, with nothing
// between them and the API key right after the last value, under MD5. Only an
// orderStatus of "S" is a payment; another is acknowledged and not credited.
//
// Abstract: a platform class adds startup, which reads the settings.
//
// Threads (see PaySystemHandler): startup on the main thread; handleRequest and
// genResponseString on an HTTP I/O thread under the worker's handler lock.
// Nothing is kept between notifications; settings are fixed after startup.
class PaySystemHandler_UC : public CallbackOnlyHandler {
public:
    // HTTP I/O thread, handler lock held. True with RT_Ok: credited; true with
    // RT_NotPurchased: a payment UC reports as not made; false: refused.
    bool handleRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override;
    std::string genResponseString(bool success) override;

protected:
    explicit PaySystemHandler_UC(const char* logTag);

    // Reads the settings from the section, the "_Debug" keys when isDebug; an
    // empty API key is logged and gives false. A setting of the wrong type
    // throws std::runtime_error.
    bool readSettings(bool isDebug, const Json::Value& options);

    bool mIsDebug = false;
    std::string mGameID;
    std::string mApiKey;
    std::string mCPID;
    std::string mServerID;
    std::string mChannelID;
    Engine::ConsoleLogger mLogger;
};

#endif

#ifndef CORVEX_PAYSYSTEMHANDLER_BAIDU_H
#define CORVEX_PAYSYSTEMHANDLER_BAIDU_H

#include <string>

#include "ConsoleLogger.h"
#include "CallbackOnlyHandler.h"
#include "Types.h"

// BaiDu signs AppID, OrderSerial, CooperatorOrderSerial and Content run
// together with its secret key after them, under MD5. The fields come as
// request parameters or, when there is none, as a form in the body. Content
// is Base64 of a JSON object with the amount and the product. Only an
// OrderStatus of 1 is a payment.
//
// BaiDu's reply is a signed JSON text with a code and a GBK message that the
// last notification set; a reply made for failure never carries the success
// code, so a payment that could not be stored is sent again.
//
// Threads (see PaySystemHandler): startup on the main thread; handleRequest and
// genResponseString on an HTTP I/O thread under the worker's handler lock,
// which also guards the reply state between the two.
class PaySystemHandler_BaiDu : public CallbackOnlyHandler {
public:
    PaySystemHandler_BaiDu();

    // Main thread, start-up. An empty secret key is logged and gives false; a
    // setting of the wrong type throws std::runtime_error.
    bool startup(bool isDebug, Json::Value& options) override;
    // HTTP I/O thread, handler lock held. True with RT_Ok: credited; true with
    // RT_NotPurchased: a signed status that is not paid; false: refused. Sets
    // the reply state on every path.
    bool handleRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override;
    // HTTP I/O thread, handler lock held: the reply for the reply state.
    std::string genResponseString(bool success) override;

private:
    bool check(Engine::HTTP::HttpRequest& request, PaySystem::Result& result);
    void setReply(Engine::Int32 code, const char* message);
    std::string replyText(Engine::Int32 code, const std::string& message) const;

    std::string mAppID;
    std::string mSecretKey;
    Engine::Int32 mResultCode = 1;
    std::string mResultMsg;
    Engine::ConsoleLogger mLogger;
};

#endif

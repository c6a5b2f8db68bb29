// A channel notification of the common callback family, from the request
// target and form body to the handler's verdict. The parameters are fuzzed
// (the ten signed ones and "sign"); half of the inputs are signed with the
// channel's key by this harness over the signing string built here from the
// protocol's rule, so the fuzzer reaches the status and amount checks.
// Checked: the handler's signing string is that rule's text; a notification
// is credited only when signed right and paid ("0"), with the exact amount in
// fen; an unsigned or wrongly signed one is never credited.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Amount.h"
#include "CommonCallbackHandler.h"
#include "FuzzCheck.h"
#include "HTTP/HttpRequest.h"
#include "PaySystemHandler.h"
#include "StringUtils.h"

namespace {

const char* const kKey = "fuzz-channel-key";
const char* const kSigned[] = {"amount",      "cp",     "extend",        "game_orderno", "product_id",
                               "product_num", "result", "serial_number", "server",       "timestamp"};

PaySystemHandler* channel()
{
    static std::unique_ptr<PaySystemHandler> handler = [] {
        std::unique_ptr<PaySystemHandler> made(PaySystemHandlerFactory::getInstance().create("PT_4399"));
        Json::Value options(Json::objectValue);
        options["SecurityKey"] = kKey;
        if (!made || !made->startup(false, options)) {
            std::abort();
        }
        return made;
    }();
    return handler.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    Engine::HTTP::HttpRequest request;
    for (const char* name : kSigned) {
        if (input.ConsumeBool()) {
            request.mParameters[name] = input.ConsumeRandomLengthString(48);
        }
    }
    if (input.ConsumeBool()) {
        request.mParameters["result"] = "0";
    }

    std::string expected;
    for (const char* name : kSigned) {
        expected += std::string(expected.empty() ? "" : "&") + name + "=" + request.getParameter(name);
    }
    FUZZ_CHECK(CommonCallbackHandler::buildSigningString(request) == expected);

    const bool signedRight = input.ConsumeBool();
    request.mParameters["sign"] = signedRight
                                      ? Engine::StringUtils::calMD5(Engine::StringUtils::calMD5(expected) + kKey)
                                      : input.ConsumeRemainingBytesAsString();
    const bool signatureHolds =
        request.getParameter("sign") == Engine::StringUtils::calMD5(Engine::StringUtils::calMD5(expected) + kKey);

    PaySystem::Result result;
    const bool accepted = channel()->handleRequest(nullptr, &request, &result);
    if (!signatureHolds) {
        FUZZ_CHECK(!accepted && result.mResult != PaySystem::RT_Ok);
        return 0;
    }
    if (request.getParameter("result") != "0") {
        FUZZ_CHECK(result.mResult != PaySystem::RT_Ok);
        return 0;
    }
    Engine::Int32 money = 0;
    const Amount::Status status = Amount::parse(request.getParameter("amount"), Amount::AS_Hundredths, money);
    if (status == Amount::AS_Ok) {
        // Refused only when the transaction ID made of the signed fields
        // would not fit.
        const size_t idFields = request.getParameter("timestamp").size() + request.getParameter("game_orderno").size() +
                                request.getParameter("serial_number").size();
        FUZZ_CHECK(accepted || idFields > 1000);
        FUZZ_CHECK(!accepted || (result.mResult == PaySystem::RT_Ok && result.mMoney == money));
    } else {
        FUZZ_CHECK(!accepted && result.mResult != PaySystem::RT_Ok);
    }
    return 0;
}

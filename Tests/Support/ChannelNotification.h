#ifndef TESTS_SUPPORT_CHANNELNOTIFICATION_H
#define TESTS_SUPPORT_CHANNELNOTIFICATION_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "HTTP/HttpRequest.h"
#include "PaySystem.h"

class PaySystemHandler;

// A channel's notification as a handler sees it, built from request bytes by
// the real HTTP parser, and what the handler made of it. Owner's thread.
namespace ChannelNotification {

typedef std::map<std::string, std::string> Params;

// Every byte but letters, digits and "-_.~" as %XX.
std::string percentEncode(const std::string& text);
// name=value pairs joined by "&", both sides percent-encoded, in name order.
std::string formOf(const Params& params);

// Parses a whole request (head and body) with the server's own parser and
// its parameter step; records a test failure when it is not complete.
std::unique_ptr<Engine::HTTP::HttpRequest> parseRequest(const std::string& raw);
// A POST whose body is `body` with the given content type (none when empty),
// to `target`.
std::string postRequest(const std::string& body, const std::string& contentType = "",
                        const std::string& target = "/callback");
// The notification parsed from the bytes of a POST by the real parser, the
// parameters in a URL-encoded form body.
std::unique_ptr<Engine::HTTP::HttpRequest> parse(const Params& params);

// A handler made by the factory under `name` and started with `section`;
// null when nobody registered the name. `startupLog` receives what startup logged.
std::unique_ptr<PaySystemHandler> createHandler(const char* name, const Json::Value& section, bool isDebug = false,
                                                std::string* startupLog = nullptr);
// A section of cx.json from its JSON text.
Json::Value sectionOf(const std::string& json);

struct Outcome {
    bool accepted = false;
    PaySystem::Result result;
    // What the worker would answer: genResponseString(accepted) right after
    // the check, and for a credited payment the failure text made at the
    // same moment (sent when the payment cannot be stored).
    std::string reply;
    std::string failureReply;
    std::string log;
};
// Runs handleRequest as the worker does, capturing the log.
Outcome handle(PaySystemHandler& handler, Engine::HTTP::HttpRequest* request);

// The messages of the lines of `log` written under `tag` at `level` ("LOG"
// or "ERROR"), in order.
std::vector<std::string> logLinesOf(const std::string& log, const std::string& tag, const std::string& level = "LOG");

}  // namespace ChannelNotification

#endif

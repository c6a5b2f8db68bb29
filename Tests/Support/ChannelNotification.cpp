/*
 * Builds channel notifications from raw HTTP bytes and runs handlers on them while capturing
 * stdout. Parameters become a percent-encoded POST body, go through HttpRequestParser and its
 * parameter step, and reach a handler made by PaySystemHandlerFactory. Each capture ends with a
 * marker line, so take never waits out its deadline on a quiet handler, and logLinesOf picks
 * messages out by tag and level.
 */
#include "ChannelNotification.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "CaptureStdout.h"
#include "HTTP/HttpRequestParser.h"
#include "PaySystemHandler.h"

namespace ChannelNotification {

using Engine::HTTP::HttpRequest;
using Engine::HTTP::HttpRequestParser;

namespace {

// Ends a capture with a line of its own, so that taking it never waits for
// output that a quiet handler will not write.
const char* const kEndOfCapture = "--- end of capture ---\n";

// The marker is written before take flushes, so the captured text ends with a line feed; erasing
// from the last marker drops it and anything after it.
std::string takeUntilEnd(CaptureStdout& capture)
{
    fputs(kEndOfCapture, stdout);
    std::string log = capture.take();
    const size_t at = log.rfind(kEndOfCapture);
    if (at != std::string::npos) {
        log.erase(at);
    }
    return log;
}

}  // namespace

std::string percentEncode(const std::string& text)
{
    std::string out;
    char escape[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // The buffer holds '%', two hex digits and the terminator; a space becomes "%20" and a
            // byte 0xC3 becomes "%C3".
            snprintf(escape, sizeof(escape), "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

std::string formOf(const Params& params)
{
    std::string body;
    for (const auto& p : params) {
        if (!body.empty()) {
            body += "&";
        }
        body += percentEncode(p.first) + "=" + percentEncode(p.second);
    }
    return body;
}

std::unique_ptr<HttpRequest> parseRequest(const std::string& raw)
{
    std::unique_ptr<HttpRequest> request(new HttpRequest());
    HttpRequestParser parser;
    // The whole request is given in one call, so anything short of V_Complete is reported along
    // with the raw bytes; parseParameters still runs afterwards.
    auto parsed = parser.parse(*request, raw.begin(), raw.end());
    EXPECT_EQ(HttpRequestParser::V_Complete, parsed.first) << raw;
    parser.parseParameters(*request);
    return request;
}

std::string postRequest(const std::string& body, const std::string& contentType, const std::string& target)
{
    std::string raw = "POST " + target + " HTTP/1.1\r\n";
    if (!contentType.empty()) {
        raw += "Content-Type: " + contentType + "\r\n";
    }
    // Content-Length is the body's byte count, for example 11 for "a=1&b=x%20y".
    return raw + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::unique_ptr<HttpRequest> parse(const Params& params)
{
    return parseRequest(postRequest(formOf(params), "application/x-www-form-urlencoded"));
}

std::unique_ptr<PaySystemHandler> createHandler(const char* name, const Json::Value& section, bool isDebug,
                                                std::string* startupLog)
{
    std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(name));
    if (handler) {
        // startup works on a copy, so the caller's section is left as it was.
        Json::Value options = section;
        if (startupLog == nullptr) {
            handler->startup(isDebug, options);
        } else {
            CaptureStdout capture;
            handler->startup(isDebug, options);
            *startupLog = takeUntilEnd(capture);
        }
    }
    return handler;
}

Json::Value sectionOf(const std::string& json)
{
    Json::Value section;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(json, section)) << json;
    return section;
}

Outcome handle(PaySystemHandler& handler, HttpRequest* request)
{
    Outcome outcome;
    CaptureStdout capture;
    outcome.accepted = handler.handleRequest(nullptr, request, &outcome.result);
    outcome.reply = handler.genResponseString(outcome.accepted);
    // The failure text is made right after the reply and only for an accepted RT_Ok result;
    // otherwise failureReply stays empty.
    if (outcome.accepted && outcome.result.mResult == PaySystem::RT_Ok) {
        outcome.failureReply = handler.genResponseString(false);
    }
    outcome.log = takeUntilEnd(capture);
    return outcome;
}

std::vector<std::string> logLinesOf(const std::string& log, const std::string& tag, const std::string& level)
{
    std::vector<std::string> lines;
    // For tag "Mi" and level "LOG" the marker is "][ LOG ][Mi] ": LOG is padded with spaces, while
    // other levels are used as given.
    const std::string marker = "][" + (level == "LOG" ? std::string(" LOG ") : level) + "][" + tag + "] ";
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // A last line without a line feed is still read, and only the text after the marker is
        // kept.
        std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t at = line.find(marker);
        if (at != std::string::npos) {
            lines.push_back(line.substr(at + marker.size()));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace ChannelNotification

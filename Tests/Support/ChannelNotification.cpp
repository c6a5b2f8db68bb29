#include "ChannelNotification.h"

#include <cctype>
#include <cstdio>

#include <gtest/gtest.h>

#include "HTTP/HttpRequestParser.h"

namespace ChannelNotification {

std::string percentEncode(const std::string& text)
{
    std::string out;
    char escape[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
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

std::unique_ptr<Engine::HTTP::HttpRequest> parse(const Params& params)
{
    std::string body = formOf(params);
    std::string raw = "POST /callback HTTP/1.1\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    std::unique_ptr<Engine::HTTP::HttpRequest> request(new Engine::HTTP::HttpRequest());
    Engine::HTTP::HttpRequestParser parser;
    auto parsed = parser.parse(*request, raw.begin(), raw.end());
    EXPECT_EQ(Engine::HTTP::HttpRequestParser::V_Complete, parsed.first);
    parser.parseParameters(*request);
    return request;
}

}  // namespace ChannelNotification

/*
 * Compares the output of serializeReply byte for byte. Every reply is written as HTTP/1.0 with its
 * status line and then its headers in their given order. A Content-Length computed from mContent
 * follows unless a header with that exact spelling is already present, and then come a blank line
 * and the content. Stock replies carry a small HTML page with a text/html type, and statuses
 * without a known reason fall back to 500.
 */
#include <gtest/gtest.h>

#include <string>

#include "HTTP/HttpReply.h"
#include "HTTP/HttpReplyWriter.h"

using Engine::HTTP::HttpReply;
using Engine::HTTP::serializeReply;

namespace {

TEST(HttpReply, StockRepliesByteForByte)
{
    // The ST_Ok stock reply has no content, so its length is 0.
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n",
              serializeReply(HttpReply::stockReply(HttpReply::ST_Ok)));

    const std::string notFound =
        "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>";
    EXPECT_EQ("HTTP/1.0 404 Not Found\r\nContent-Length: " + std::to_string(notFound.size()) +
                  "\r\nContent-Type: text/html\r\n\r\n" + notFound,
              serializeReply(HttpReply::stockReply(HttpReply::ST_NotFound)));

    const std::string serverError = "<html><head><title>Internal Server Error</title></head><body>"
                                    "<h1>500 Internal Server Error</h1></body></html>";
    // 418 is not a known status, so stockReply gives the 500 page instead.
    const HttpReply unknown = HttpReply::stockReply(static_cast<HttpReply::StatusType>(418));
    EXPECT_EQ("HTTP/1.0 500 Internal Server Error\r\nContent-Length: " + std::to_string(serverError.size()) +
                  "\r\nContent-Type: text/html\r\n\r\n" + serverError,
              serializeReply(unknown));
}

TEST(HttpReply, StatusLines)
{
    struct Case {
        int status;
        const char* line;
    };
    // A bare reply gets only the computed Content-Length: 0. Both 418 and 0 give the 500 line.
    const Case cases[] = {
        {201, "HTTP/1.0 201 Created\r\n"},
        {202, "HTTP/1.0 202 Accepted\r\n"},
        {204, "HTTP/1.0 204 No Content\r\n"},
        {300, "HTTP/1.0 300 Multiple Choices\r\n"},
        {301, "HTTP/1.0 301 Moved Permanently\r\n"},
        {302, "HTTP/1.0 302 Moved Temporarily\r\n"},
        {304, "HTTP/1.0 304 Not Modified\r\n"},
        {400, "HTTP/1.0 400 Bad Request\r\n"},
        {401, "HTTP/1.0 401 Unauthorized\r\n"},
        {403, "HTTP/1.0 403 Forbidden\r\n"},
        {413, "HTTP/1.0 413 Request Entity Too Large\r\n"},
        {501, "HTTP/1.0 501 Not Implemented\r\n"},
        {502, "HTTP/1.0 502 Bad Gateway\r\n"},
        {503, "HTTP/1.0 503 Service Unavailable\r\n"},
        {418, "HTTP/1.0 500 Internal Server Error\r\n"},
        {0, "HTTP/1.0 500 Internal Server Error\r\n"},
    };
    for (const Case& c : cases) {
        HttpReply reply;
        reply.mStatus = static_cast<HttpReply::StatusType>(c.status);
        EXPECT_EQ(std::string(c.line) + "Content-Length: 0\r\n\r\n", serializeReply(reply)) << c.status;
    }
}

TEST(HttpReply, HeadersInOrderWithLengthAddedOnlyWhenAbsent)
{
    struct Case {
        const char* name;
        std::vector<Engine::HTTP::HttpHeader> headers;
        std::string expected;
    };
    // Names are compared case-sensitively, so "content-length" does not stop the writer from
    // adding its own. Any header with CR or LF in its name or value is dropped whole, including
    // the Content-Length ending in CRLF. The computed length is then added because no usable one
    // remains.
    const Case cases[] = {
        {"added last", {{"B", "2"}, {"A", "1"}}, "B: 2\r\nA: 1\r\nContent-Length: 5\r\n\r\nhello"},
        {"own length kept", {{"Content-Length", "99"}, {"A", "1"}}, "Content-Length: 99\r\nA: 1\r\n\r\nhello"},
        {"other spelling does not count",
         {{"content-length", "5"}},
         "content-length: 5\r\nContent-Length: 5\r\n\r\nhello"},
        {"line breaks never written",
         {{"A", "x\r\nSet-Cookie: y"}, {"B\n", "1"}, {"C", "ok"}, {"Content-Length", "5\r\n"}},
         "C: ok\r\nContent-Length: 5\r\n\r\nhello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply reply;
        reply.mHeaders = c.headers;
        reply.mContent = "hello";
        EXPECT_EQ("HTTP/1.0 200 OK\r\n" + c.expected, serializeReply(reply));
    }
    // buildReply already puts Content-Length (4 for "body") before Content-Type, so the writer
    // adds no second one.
    EXPECT_EQ("HTTP/1.0 202 Accepted\r\nContent-Length: 4\r\nContent-Type: text/plain\r\n\r\nbody",
              serializeReply(HttpReply::buildReply(HttpReply::ST_Accepted, "body", "text/plain")));
}

}  // namespace

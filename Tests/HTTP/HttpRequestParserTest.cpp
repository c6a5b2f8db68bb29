/*
 * Tests HttpRequestParser, which reads a request head into an HttpRequest and returns a verdict
 * together with the point where it stopped. Its static urlDecode and its parseParameters, which
 * splits the target and reads form bodies into mParameters, are tested too, as are HttpRequest's
 * header readers. Most cases are tables of input and expected verdict or fields. One test checks
 * that feeding bytes one at a time gives the same result as one read, and a seeded random test
 * repeats that check over thousands of inputs.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "HTTP/HttpRequest.h"
#include "HTTP/HttpRequestParser.h"

using Engine::HTTP::HttpRequest;
using Engine::HTTP::HttpRequestParser;

namespace {

// Same type as mHeaders and mParameters, so whole maps compare with EXPECT_EQ.
typedef std::map<std::string, std::string> Map;

// Uses a fresh parser and passes every byte in one call, keeping only the verdict.
HttpRequestParser::Verdict parseWhole(HttpRequest& request, const std::string& bytes)
{
    HttpRequestParser parser;
    return parser.parse(request, bytes.data(), bytes.data() + bytes.size()).first;
}

TEST(HttpRequestParser, HeadsAcceptedAndRefused)
{
    struct Case {
        const char* name;
        std::string head;
        HttpRequestParser::Verdict verdict;
        Map headers;
    };
    // Names keep their case, and a repeated name keeps its last value. Exactly one space must
    // follow the colon, and a second space belongs to the value. A continuation line loses its
    // leading blanks and is appended directly. Every line must end in CRLF. A tab in a value, a
    // byte above 127 in a name, a separator in the method and a control byte in the target are
    // refused. Content-Length headers under any spelling must agree.
    const Case cases[] = {
        {"plain",
         "GET /cb?a=1 HTTP/1.1\r\nHost: h\r\nX-Y: v w\r\n\r\n",
         HttpRequestParser::V_Complete,
         {{"Host", "h"}, {"X-Y", "v w"}}},
        {"names keep their case, repeats keep the last",
         "GET / HTTP/1.0\r\nhOsT: a\r\nhOsT: b\r\n\r\n",
         HttpRequestParser::V_Complete,
         {{"hOsT", "b"}}},
        {"second space starts the value",
         "GET / HTTP/1.1\r\nA:  x\r\n\r\n",
         HttpRequestParser::V_Complete,
         {{"A", " x"}}},
        {"continuation appended without separator",
         "GET / HTTP/1.1\r\nA: one\r\n \t two\r\nB: 2\r\n\r\n",
         HttpRequestParser::V_Complete,
         {{"A", "onetwo"}, {"B", "2"}}},
        {"high bytes in value",
         "GET /\xe4\xb8\xad HTTP/1.1\r\nA: \xe4\xb8\xad\r\n\r\n",
         HttpRequestParser::V_Complete,
         {{"A", "\xe4\xb8\xad"}}},
        {"equal duplicate lengths",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\n",
         HttpRequestParser::V_Complete,
         {{"Content-Length", "3"}, {"content-length", "3"}}},
        {"bare LF ends request line", "GET / HTTP/1.1\nHost: h\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"bare LF ends header", "GET / HTTP/1.1\r\nHost: h\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"no space after colon", "GET / HTTP/1.1\r\nHost:h\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"colon then CR", "GET / HTTP/1.1\r\nHost:\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"lower-case version", "GET / http/1.1\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"two spaces in request line", "GET  / HTTP/1.1\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"version without minor", "GET / HTTP/1\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"version without major digits", "GET / HTTP/.1\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"version without minor digits", "GET / HTTP/1.\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"second dot in version", "GET / HTTP/1.1.1\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"letter in version", "GET / HTTP/1.x\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"tab in value", "GET / HTTP/1.1\r\nA: x\ty\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"space before first header", "GET / HTTP/1.1\r\n A: x\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"high byte in name", "GET / HTTP/1.1\r\nA\xe4: x\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"separator in method", "GE(T / HTTP/1.1\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"control in target", "GET /\x01 HTTP/1.1\r\n\r\n", HttpRequestParser::V_Malformed, {}},
        {"contradicting lengths",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
         HttpRequestParser::V_Malformed,
         {}},
        {"contradicting lengths, last line",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 30\r\n\r\n",
         HttpRequestParser::V_Malformed,
         {}},
        {"incomplete", "GET / HTTP/1.1\r\nHost: h\r\n", HttpRequestParser::V_NeedMore, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        EXPECT_EQ(c.verdict, parseWhole(request, c.head));
        // Headers are checked only for complete heads; refused or partial ones may hold anything.
        if (c.verdict == HttpRequestParser::V_Complete) {
            EXPECT_EQ(c.headers, request.mHeaders);
        }
    }
}

TEST(HttpRequestParser, BytesOneAtATimeParseAsInOneRead)
{
    const std::string head = "POST /cb?a=1 HTTP/12.34\r\nContent-Type: text/plain\r\nX: 1\r\n  2\r\n\r\n";
    const std::string body("b\0dy\r\n\r\nmore", 13);
    const std::string bytes = head + body;

    HttpRequest whole;
    HttpRequestParser wholeParser;
    auto result = wholeParser.parse(whole, bytes.data(), bytes.data() + bytes.size());
    ASSERT_EQ(HttpRequestParser::V_Complete, result.first);
    // The returned pointer marks the end of the head. The bytes after it are already in
    // mRequestBody, zero byte and CRLFs included.
    EXPECT_EQ(bytes.data() + head.size(), result.second);
    EXPECT_EQ(body, whole.mRequestBody);
    EXPECT_EQ("POST", whole.mMethod);
    EXPECT_EQ("/cb?a=1", whole.mUri);
    EXPECT_EQ(12, whole.mVersionMajor);
    EXPECT_EQ(34, whole.mVersionMinor);
    EXPECT_EQ(HttpRequestParser::PS_ExceptingNewline3, wholeParser.state());

    HttpRequest split;
    HttpRequestParser parser;
    size_t at = 0;
    // Stops one byte short, so the final LF arrives in the same call that carries the body.
    for (; at + 1 < head.size(); ++at) {
        ASSERT_EQ(HttpRequestParser::V_NeedMore, parser.parse(split, bytes.data() + at, bytes.data() + at + 1).first);
    }
    ASSERT_EQ(HttpRequestParser::V_Complete, parser.parse(split, bytes.data() + at, bytes.data() + bytes.size()).first);
    EXPECT_EQ(whole.mMethod, split.mMethod);
    EXPECT_EQ(whole.mUri, split.mUri);
    EXPECT_EQ(whole.mVersionMajor, split.mVersionMajor);
    EXPECT_EQ(whole.mVersionMinor, split.mVersionMinor);
    EXPECT_EQ(whole.mHeaders, split.mHeaders);
    EXPECT_EQ(whole.mRequestBody, split.mRequestBody);
    // The continuation "  2" is appended to X's value without a separator, giving "12".
    EXPECT_EQ((Map{{"Content-Type", "text/plain"}, {"X", "12"}}), split.mHeaders);
}

TEST(HttpRequestParser, LongVersionNumbersWrapModulo2To32)
{
    HttpRequest request;
    // 4294967297 is 2^32 + 1 and 4294967298 is 2^32 + 2, so accumulating the digits in 32 bits
    // leaves 1 and 2.
    ASSERT_EQ(HttpRequestParser::V_Complete, parseWhole(request, "GET / HTTP/4294967297.4294967298\r\n\r\n"));
    EXPECT_EQ(1, request.mVersionMajor);
    EXPECT_EQ(2, request.mVersionMinor);
}

TEST(HttpRequest, FramingHeaderReaders)
{
    struct Case {
        Map headers;
        unsigned contentLength;
        bool expect;
        std::string contentType;
    };
    // contentLength skips leading spaces and tabs and then reads digits up to the first other
    // byte: "12abc" gives 12 and "abc" gives 0. "-1" wraps to 4294967295. Names match in any case,
    // and any Expect header counts, even an empty one. For the type, the first matching name in
    // the map's sorted order wins. Content-Type sorts before ContentType, which sorts before
    // content-TYPE.
    const Case cases[] = {
        {{}, 0, false, ""},
        {{{"Content-Length", "12abc"}}, 12, false, ""},
        {{{"Content-Length", "abc"}}, 0, false, ""},
        {{{"Content-Length", " \t7"}}, 7, false, ""},
        {{{"Content-Length", "-1"}}, 4294967295u, false, ""},
        {{{"content-length", "5"}, {"Expect", "x"}}, 5, true, ""},
        {{{"CONTENT-LENGTH", "9"}, {"Content-Length", "9"}, {"eXpEcT", ""}}, 9, true, ""},
        {{{"content-TYPE", "c"}}, 0, false, "c"},
        {{{"ContentType", "b"}, {"content-TYPE", "c"}}, 0, false, "b"},
        {{{"Content-Type", "a"}, {"ContentType", "b"}, {"content-TYPE", "c"}}, 0, false, "a"},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.mHeaders = c.headers;
        EXPECT_EQ(c.contentLength, request.contentLength());
        EXPECT_EQ(c.expect, request.needSendExpect());
        EXPECT_EQ(c.contentType, request.contentType());
    }
    HttpRequest request;
    request.mHeaders = {{"Host", "h"}};
    EXPECT_EQ("h", request.getHeader("Host"));
    // getHeader matches the exact spelling only, and a missing name gives "".
    EXPECT_EQ("", request.getHeader("host"));
    EXPECT_EQ("", request.getParameter("missing"));
}

TEST(HttpRequestParser, UrlDecode)
{
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    };
    // A plus becomes a space, and %XX with hex digits of either case becomes that byte. A bad
    // escape returns false, and out holds what was decoded before the escape.
    const Case cases[] = {
        {"a+b%20c", true, "a b c"},
        {"%41%4a%4A%e4", true, "AJJ\xe4"},
        {"%3D%26%3F%2B", true, "=&?+"},
        {"%00x", true, std::string("\0x", 2)},
        {"ab%", false, "ab"},
        {"ab%4", false, "ab"},
        {"ab%zz", false, "ab"},
        {"", true, ""},
        // Only two hex digits make an escape.
        {"a%0x", false, "a"},
        {"a%-1", false, "a"},
        {"a% a", false, "a"},
        {"a%+1", false, "a"},
        {"a%4g", false, "a"},
        {"%fF", true, "\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // "stale" never survives, which shows out is replaced rather than appended to.
        std::string out = "stale";
        EXPECT_EQ(c.ok, HttpRequestParser::urlDecode(c.in, out));
        EXPECT_EQ(c.out, out);
    }
}

TEST(HttpRequestParser, ParametersFromTargetAndBody)
{
    const std::string multipartType = "multipart/form-data; boundary=B";
    const std::string multipartBody = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nfrom form\r\n"
                                      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n\r\n"
                                      "bytes\r\n--B--\r\n";
    struct Case {
        const char* name;
        std::string target;
        std::string contentType;
        std::string body;
        std::string uri;
        std::string query;
        Map parameters;
        bool pathDecoded = true;
    };
    // The target is split at its first question mark, and mUri and mQuery hold the decoded path
    // and query. Each item is decoded on its own, so an encoded & or = stays inside its value.
    // Items without exactly one = are dropped, while an empty value is kept. A bad escape in a
    // value empties only that value, and one in the path returns false and leaves the path raw.
    // Body parameters override query ones of the same name. Form bodies are read only under the
    // exact type, and multipart fails quietly over the limit or without a boundary.
    const Case cases[] = {
        {"query", "/cb?a=1&b=2", "", "", "/cb", "a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        // Its decoded prefix must not name the route "/GenOrderSerial".
        {"bad escape in the path", "/GenOrderSerial%zz?x=1", "", "", "/GenOrderSerial%zz", "x=1", {{"x", "1"}}, false},
        {"half an escape in the path", "/cb%0x", "", "", "/cb%0x", "", {}, false},
        {"repeats, bare items, extra equals, empty value",
         "/cb?a=1&a=2&c&d=e=f&g=",
         "",
         "",
         "/cb",
         "a=1&a=2&c&d=e=f&g=",
         {{"a", "2"}, {"g", ""}}},
        {"encoded separators stay inside values",
         "/cb?v=x%3Dy&w=a%26b&q=%3F&s=1+2%2B3",
         "",
         "",
         "/cb",
         "v=x=y&w=a&b&q=?&s=1 2+3",
         {{"v", "x=y"}, {"w", "a&b"}, {"q", "?"}, {"s", "1 2+3"}}},
        {"encoded question mark in path", "/p%3Fx?y=1", "", "", "/p?x", "y=1", {{"y", "1"}}},
        {"path without query is decoded", "/c%62+d", "", "", "/cb d", "", {}},
        {"query split at the first question mark",
         "/a?r=1?2&s=3",
         "",
         "",
         "/a",
         "r=1?2&s=3",
         {{"r", "1?2"}, {"s", "3"}}},
        {"bad escape empties only its value", "/x?a=1&b=%", "", "", "/x", "a=1&b=", {{"a", "1"}, {"b", ""}}},
        {"url-encoded body",
         "/f",
         "application/x-www-form-urlencoded",
         "k=v%20w&k2=&k%3D3=x+y",
         "/f",
         "",
         {{"k", "v w"}, {"k2", ""}, {"k=3", "x y"}}},
        {"body replaces query",
         "/f?a=q&z=1",
         "application/x-www-form-urlencoded",
         "a=b",
         "/f",
         "a=q&z=1",
         {{"a", "b"}, {"z", "1"}}},
        {"form type with parameters is not read",
         "/f?z=1",
         "application/x-www-form-urlencoded; charset=utf-8",
         "a=b",
         "/f",
         "z=1",
         {{"z", "1"}}},
        {"multipart replaces query, file gives its name",
         "/m?a=q&z=1",
         multipartType,
         multipartBody,
         "/m",
         "a=q&z=1",
         {{"a", "from form"}, {"f", "x.bin"}, {"z", "1"}}},
        {"multipart over the limit adds nothing",
         "/m?z=1",
         multipartType,
         multipartBody + std::string(20480, 'p'),
         "/m",
         "z=1",
         {{"z", "1"}}},
        {"multipart without boundary adds nothing",
         "/m?z=1",
         "multipart/form-data",
         multipartBody,
         "/m",
         "z=1",
         {{"z", "1"}}},
        {"other bodies are left alone", "/j", "application/json", "{\"a\":1}", "/j", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.mUri = c.target;
        if (!c.contentType.empty()) {
            request.mHeaders["Content-Type"] = c.contentType;
        }
        request.mRequestBody = c.body;
        HttpRequestParser parser;
        // The return value tells whether the path decoded.
        EXPECT_EQ(c.pathDecoded, parser.parseParameters(request));
        EXPECT_EQ(c.uri, request.mUri);
        EXPECT_EQ(c.query, request.mQuery);
        EXPECT_EQ(c.parameters, request.mParameters);
    }
}

// Arbitrary bytes never upset the parser, and pieces never change its verdict.
TEST(HttpRequestParser, RandomBytesGiveTheSameVerdictInPiecesAndNeverBreakParameters)
{
    // The alphabet mixes request-line bytes, separators, CR, LF, tab, bytes above 127 and a zero
    // byte. sizeof - 1 keeps that embedded zero.
    const char letters[] = "GET /?&=%+:; \t\r\nHTP1.0aZ\x80\xff\0-";
    const std::string alphabet(letters, sizeof(letters) - 1);
    // A fixed seed makes every run see the same inputs.
    std::mt19937 random(20240611);
    int completeHeads = 0;
    // Even rounds use up to 79 random bytes. Odd rounds use a fixed request line followed by zero
    // to seven of the pieces below.
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        if (round % 2 == 0) {
            const size_t length = random() % 80;
            for (size_t i = 0; i < length; ++i) {
                bytes.push_back(alphabet[random() % alphabet.size()]);
            }
        } else {
            // Mostly well-formed pieces, so that complete heads come up too.
            const char* const pieces[] = {"\r\n", "\r\n", "A: v", "content-length: 3", " x", ":", "\t", "\x80"};
            bytes = "POST /x?a=%4&b=%3D HTTP/1.1\r\n";
            for (size_t i = 0, count = random() % 8; i < count; ++i) {
                bytes += pieces[random() % 8];
            }
            bytes += "\r\n\r\nbody";
        }
        HttpRequest whole;
        const HttpRequestParser::Verdict verdict = parseWhole(whole, bytes);

        HttpRequest split;
        HttpRequestParser parser;
        HttpRequestParser::Verdict pieceVerdict = HttpRequestParser::V_NeedMore;
        // Feeding stops at the first verdict other than V_NeedMore, since the head ends there.
        for (size_t at = 0; at < bytes.size() && pieceVerdict == HttpRequestParser::V_NeedMore; ++at) {
            pieceVerdict = parser.parse(split, bytes.data() + at, bytes.data() + at + 1).first;
        }
        ASSERT_EQ(verdict, pieceVerdict) << bytes;
        completeHeads += verdict == HttpRequestParser::V_Complete ? 1 : 0;

        // Every third round claims a multipart body with boundary a, and the rest claim a
        // URL-encoded body. parseParameters only has to return on these raw bytes.
        whole.mHeaders["Content-Type"] =
            round % 3 == 0 ? "multipart/form-data; boundary=a" : "application/x-www-form-urlencoded";
        whole.mRequestBody = bytes;
        HttpRequestParser().parseParameters(whole);
    }
    // More than 100 complete heads show that the comparison covered accepted heads, not just
    // refusals.
    EXPECT_GT(completeHeads, 100);
}

}  // namespace

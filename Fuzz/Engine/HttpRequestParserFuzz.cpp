// The request head parser on any byte stream: it must never read or write out
// of bounds, and a head fed one byte per read must parse exactly as the same
// head fed in one read (the server gets its bytes in arbitrary pieces).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "HTTP/HttpRequestParser.h"

using Engine::HTTP::HttpRequest;
using Engine::HTTP::HttpRequestParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + size;

    HttpRequest whole;
    HttpRequestParser wholeParser;
    const auto wholeResult = wholeParser.parse(whole, begin, end);

    HttpRequest piecewise;
    HttpRequestParser piecewiseParser;
    HttpRequestParser::Verdict verdict = HttpRequestParser::V_NeedMore;
    const char* stop = begin;
    while (stop != end && verdict == HttpRequestParser::V_NeedMore) {
        const auto result = piecewiseParser.parse(piecewise, stop, stop + 1);
        verdict = result.first;
        stop = result.second;
    }

    FUZZ_CHECK(verdict == wholeResult.first);
    FUZZ_CHECK(stop == wholeResult.second);
    FUZZ_CHECK(piecewise.mMethod == whole.mMethod);
    FUZZ_CHECK(piecewise.mUri == whole.mUri);
    FUZZ_CHECK(piecewise.mVersionMajor == whole.mVersionMajor);
    FUZZ_CHECK(piecewise.mVersionMinor == whole.mVersionMinor);
    FUZZ_CHECK(piecewise.mHeaders == whole.mHeaders);
    if (wholeResult.first != HttpRequestParser::V_Complete) {
        return 0;
    }
    // The body is every byte after the head, zero bytes included.
    FUZZ_CHECK(whole.mRequestBody == std::string(wholeResult.second, end));

    // Parameters from the target and the body (a form, a multipart body or
    // anything else the content type says).
    wholeParser.parseParameters(whole);
    for (const auto& parameter : whole.mParameters) {
        FUZZ_CHECK(whole.getParameter(parameter.first) == parameter.second);
    }
    (void)whole.contentLength();
    (void)whole.needSendExpect();
    return 0;
}

// Request parameters as a channel handler reads them. Two halves:
// - any target and URL-encoded body: parsing never fails badly, and
//   getParameter reads back exactly what was gathered ("" when absent);
// - parameters whose every byte is percent-encoded, sent in the query and in
//   a form body: each reads back byte for byte through getParameter, encoded
//   "&", "=", "?", "+" and "%" included, the body's value replacing the
//   query's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "FuzzCheck.h"
#include "HTTP/HttpRequestParser.h"

using Engine::HTTP::HttpRequest;
using Engine::HTTP::HttpRequestParser;

namespace {

const char* const kFormType = "application/x-www-form-urlencoded";

std::string percentEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char byte : text) {
        const unsigned char c = static_cast<unsigned char>(byte);
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0x0f];
    }
    return out;
}

void arbitraryRequest(FuzzedDataProvider& input)
{
    HttpRequest request;
    HttpRequestParser parser;
    request.mUri = input.ConsumeRandomLengthString(2048);
    if (input.ConsumeBool()) {
        request.mHeaders["Content-Type"] = kFormType;
    }
    const std::string probe = input.ConsumeRandomLengthString(64);
    request.mRequestBody = input.ConsumeRemainingBytesAsString();
    parser.parseParameters(request);

    for (const auto& parameter : request.mParameters) {
        FUZZ_CHECK(&request.getParameter(parameter.first) == &parameter.second);
    }
    if (request.mParameters.count(probe) == 0) {
        FUZZ_CHECK(request.getParameter(probe).empty());
    }
}

void encodedParameters(FuzzedDataProvider& input)
{
    std::map<std::string, std::string> fromQuery;
    std::map<std::string, std::string> fromBody;
    std::string query;
    std::string body;
    const int count = input.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < count; ++i) {
        const std::string name = input.ConsumeRandomLengthString(16);
        const std::string value = input.ConsumeRandomLengthString(64);
        const bool inBody = input.ConsumeBool();
        std::string& text = inBody ? body : query;
        if (!text.empty()) {
            text += '&';
        }
        text += percentEncode(name) + "=" + percentEncode(value);
        (inBody ? fromBody : fromQuery)[name] = value;
    }

    HttpRequest request;
    HttpRequestParser parser;
    request.mUri = "/cb?" + query;
    request.mHeaders["Content-Type"] = kFormType;
    request.mRequestBody = body;
    parser.parseParameters(request);

    FUZZ_CHECK(request.mUri == "/cb");
    std::map<std::string, std::string> expected = fromBody;
    expected.insert(fromQuery.begin(), fromQuery.end());
    FUZZ_CHECK(request.mParameters == expected);
    for (const auto& parameter : expected) {
        FUZZ_CHECK(request.getParameter(parameter.first) == parameter.second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        arbitraryRequest(input);
    } else {
        encodedParameters(input);
    }
    return 0;
}

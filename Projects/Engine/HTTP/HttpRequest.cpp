/*
 * Implements the case-insensitive header lookup and the accessors of HttpRequest. Exact-name
 * lookups in mHeaders and mParameters return a shared empty string when the name is absent. The
 * framing headers (Content-Length, Expect, Content-Type) are also found under any spelling of
 * their names. reset() returns every field, including the header being parsed, to empty, so one
 * request object can be reused for the next request.
 */
#include "HTTP/HttpRequest.h"

#include <cctype>

#include "HTTP/HttpHeaderMatch.h"

namespace Engine {
namespace HTTP {

namespace {
const std::string kEmpty;
const char* const kContentLength = "Content-Length";
const char* const kContentType = "Content-Type";
const char* const kContentTypeNoDash = "ContentType";
const char* const kExpect = "Expect";
}  // namespace

bool equalsNoCase(const std::string& a, const char* lowerCase)
{
    size_t i = 0;
    for (; i < a.size(); ++i) {
        // Header names are ASCII tokens; folding A-Z is all a case match needs.
        const unsigned char c = static_cast<unsigned char>(a[i]);
        const unsigned char folded = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
        // A longer `a` reaches lowerCase's terminator here, so "Content-Lengths" does not match
        // "content-length".
        if (lowerCase[i] == '\0' || folded != static_cast<unsigned char>(lowerCase[i])) {
            return false;
        }
    }
    // Equal only if lowerCase ends exactly where `a` does; a shorter `a` such as "content" fails
    // here.
    return lowerCase[i] == '\0';
}

const std::string* findHeaderNoCase(const HttpRequest& request, const char* lowerCaseName, const char* preferredName)
{
    // One pass without a temporary key: every request asks for several names.
    const std::string* anyCase = nullptr;
    for (const auto& header : request.mHeaders) {
        // An exact match returns at once, even after an any-case match was remembered.
        if (header.first == preferredName) {
            return &header.second;
        }
        if (anyCase == nullptr && equalsNoCase(header.first, lowerCaseName)) {
            anyCase = &header.second;
        }
    }
    return anyCase;
}

HttpRequest::HttpRequest()
{
    reset();
}

void HttpRequest::reset()
{
    mMethod.clear();
    mUri.clear();
    mQuery.clear();
    mVersionMajor = 0;
    mVersionMinor = 0;
    mHeaders.clear();
    mParameters.clear();
    mRequestBody.clear();
    mHeader.mName.clear();
    mHeader.mValue.clear();
    mParsingHeader = false;
}

const std::string& HttpRequest::getHeader(const std::string& name) const
{
    auto it = mHeaders.find(name);
    // When the name is absent, returns a reference to the static kEmpty, which stays valid for the
    // program's life.
    return it == mHeaders.end() ? kEmpty : it->second;
}

const std::string& HttpRequest::getParameter(const std::string& name) const
{
    auto it = mParameters.find(name);
    return it == mParameters.end() ? kEmpty : it->second;
}

UInt32 HttpRequest::contentLength() const
{
    const std::string* value = findHeaderNoCase(*this, "content-length", kContentLength);
    if (value == nullptr) {
        return 0;
    }
    // Read as atoi reads it, wrapping modulo 2^32 instead of overflowing.
    size_t i = 0;
    while (i < value->size() && std::isspace(static_cast<unsigned char>((*value)[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < value->size() && ((*value)[i] == '+' || (*value)[i] == '-')) {
        negative = (*value)[i] == '-';
        ++i;
    }
    UInt32 result = 0;
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
        result = result * 10u + static_cast<UInt32>((*value)[i] - '0');
    }
    // Examples: "  42" gives 42, "12abc" gives 12, "-1" gives 4294967295, and a missing or
    // non-numeric value gives 0.
    return negative ? 0u - result : result;
}

bool HttpRequest::needSendExpect() const
{
    return findHeaderNoCase(*this, "expect", kExpect) != nullptr;
}

std::string HttpRequest::contentType() const
{
    // The exact spellings are tried first, the dashless one included, before any spelling of
    // "content-type".
    auto it = mHeaders.find(kContentType);
    if (it != mHeaders.end()) {
        return it->second;
    }
    it = mHeaders.find(kContentTypeNoDash);
    if (it != mHeaders.end()) {
        return it->second;
    }
    const std::string* value = findHeaderNoCase(*this, "content-type", kContentType);
    return value == nullptr ? std::string() : *value;
}

}  // namespace HTTP
}  // namespace Engine

/*
 * Parses an HTTP request head byte by byte, then fills in the request's decoded path, query and
 * parameters. consume() is a state machine fed one byte at a time. It returns V_NeedMore until the
 * blank line after the headers gives V_Complete, or V_Malformed on the first byte out of place,
 * which leaves the state unchanged. Each header is committed into mHeaders when the next header
 * line starts. parseParameters() decodes the target and adds form fields from the query and from a
 * urlencoded or multipart body. reset() only rewinds the state.
 */
#include "HTTP/HttpRequestParser.h"

#include <vector>

#include "HTTP/HttpHeaderMatch.h"
#include "HTTP/formdata/FormDataParser.h"
#include "StringUtils.h"

namespace Engine {
namespace HTTP {

namespace {
const char* const kUrlEncodedType = "application/x-www-form-urlencoded";
const char* const kMultipartType = "multipart/form-data";
const char* const kUploadDir = "/tmp";
const int64_t kMaxMultipartBody = 20480;

// Value of one hex digit in either case, or -1 for any other byte.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// An escape is exactly two hex digits: "%0x", "% a" or "%-1" is no byte at
// all, rather than a zero, a line feed or 0xff made of a partial read.
bool readHexPair(char first, char second, int& value)
{
    const int high = hexValue(first);
    const int low = hexValue(second);
    if (high < 0 || low < 0) {
        return false;
    }
    value = high * 16 + low;
    return true;
}

bool isTokenByte(int c)
{
    // A token byte is ASCII, not a control and not a separator. A byte from 128 up arrives
    // negative and fails isChar.
    return HttpRequestParser::isChar(c) && !HttpRequestParser::isCtl(c) && !HttpRequestParser::isTSpecial(c);
}

// Target and header values take any byte but a control, 128 to 255 included.
bool isTextByte(int c)
{
    return !HttpRequestParser::isCtl(c);
}

// Appends the decimal digit c to a version number; false when c is no digit.
// Unsigned arithmetic: a long run of digits wraps instead of overflowing.
bool addVersionDigit(Int32& number, int c)
{
    if (!HttpRequestParser::isDigit(c)) {
        return false;
    }
    number = static_cast<Int32>(static_cast<UInt32>(number) * 10u + static_cast<UInt32>(c - '0'));
    return true;
}

// Splits `text` at "&", then each item at "="; an item of exactly two pieces
// sets the parameter named by its decoded first piece to its decoded second.
void addFormItems(const std::string& text, std::map<std::string, std::string>& parameters)
{
    std::vector<std::string> items;
    StringUtils::splitString(text, "&", items);
    for (const std::string& item : items) {
        std::vector<std::string> pieces;
        StringUtils::splitString(item, "=", pieces);
        // Example: "a=1&b&c=2=3" sets only a to "1", because "b" has one piece and "c=2=3" has
        // three. A later item with the same name overwrites an earlier one.
        if (pieces.size() != 2) {
            continue;
        }
        std::string name;
        std::string value;
        HttpRequestParser::urlDecode(pieces[0], name);
        HttpRequestParser::urlDecode(pieces[1], value);
        parameters[name] = value;
    }
}

void addMultipartFields(HttpRequest& request, const std::string& contentType)
{
    try {
        FormData::Parser parser;
        parser.SetTempDirForFileUpload(kUploadDir);
        parser.SetMaxCollectedDataLength(kMaxMultipartBody);
        parser.SetContentType(contentType);
        parser.AcceptSomeData(request.mRequestBody.data(), static_cast<int64_t>(request.mRequestBody.size()));
        // Fields are gathered first so that a failure adds none of them.
        std::map<std::string, std::string> fields;
        for (const auto& entry : parser.GetFieldsMap()) {
            if (entry.second->GetType() == FormData::Field::TextType) {
                fields[entry.first] = entry.second->GetTextTypeContent();
            } else {
                fields[entry.first] = entry.second->GetFileName();
            }
        }
        for (const auto& field : fields) {
            request.mParameters[field.first] = field.second;
        }
    } catch (const FormData::Exception&) {
        // A body we cannot read as a form adds no parameter.
    }
}
}  // namespace

HttpRequestParser::HttpRequestParser()
{
    reset();
}

void HttpRequestParser::reset()
{
    mState = PS_MethodStart;
}

bool HttpRequestParser::isChar(int c)
{
    return c >= 0 && c <= 127;
}

bool HttpRequestParser::isCtl(int c)
{
    return (c >= 0 && c <= 31) || c == 127;
}

bool HttpRequestParser::isTSpecial(int c)
{
    switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
    case '{':
    case '}':
    case ' ':
    case '\t':
        return true;
    default:
        return false;
    }
}

bool HttpRequestParser::isDigit(int c)
{
    return c >= '0' && c <= '9';
}

bool HttpRequestParser::commitHeader(HttpRequest& request)
{
    HttpHeader& header = request.mHeader;
    // Nothing is pending, as on the first header line, so there is nothing to commit.
    if (header.mName.empty()) {
        return true;
    }
    // mHeaders is keyed by exact spelling, so two Content-Length headers in different case would
    // both be kept. Any earlier one, in any case, with a different value makes the head malformed:
    // "Content-Length: 5" then "content-length: 6" fails. A repeated equal value is accepted.
    if (equalsNoCase(header.mName, "content-length")) {
        for (const auto& existing : request.mHeaders) {
            if (equalsNoCase(existing.first, "content-length") && existing.second != header.mValue) {
                return false;
            }
        }
    }
    // Any other header repeated with the same spelling keeps its last value.
    request.mHeaders[header.mName] = header.mValue;
    header.mName.clear();
    header.mValue.clear();
    return true;
}

HttpRequestParser::Verdict HttpRequestParser::expectByte(int c, char wanted, ParseState next)
{
    if (c != wanted) {
        return V_Malformed;
    }
    mState = next;
    return V_NeedMore;
}

HttpRequestParser::Verdict HttpRequestParser::appendUntil(std::string& field, char input, char end, ParseState next,
                                                          bool (*accepts)(int))
{
    const int c = static_cast<signed char>(input);
    // The end byte is tested before the filter, so ':' ends a header name although it is a
    // separator.
    if (c == end) {
        mState = next;
        return V_NeedMore;
    }
    if (!accepts(c)) {
        return V_Malformed;
    }
    field.push_back(input);
    return V_NeedMore;
}

HttpRequestParser::Verdict HttpRequestParser::readVersion(Int32& number, int c, ParseState digits, char end,
                                                          ParseState next)
{
    // The end byte counts only after at least one digit. In the Start state, '.' or '\r' goes to
    // addVersionDigit and is refused, so "HTTP/.1" is malformed.
    if (mState == digits && c == end) {
        mState = next;
        return V_NeedMore;
    }
    if (!addVersionDigit(number, c)) {
        return V_Malformed;
    }
    mState = digits;
    return V_NeedMore;
}

HttpRequestParser::Verdict HttpRequestParser::consume(HttpRequest& request, char input)
{
    // Bytes are taken as signed, so 128 to 255 are no characters.
    const int c = static_cast<signed char>(input);
    switch (mState) {
    case PS_MethodStart:
        if (!isTokenByte(c)) {
            return V_Malformed;
        }
        request.mMethod.push_back(input);
        mState = PS_Method;
        return V_NeedMore;
    case PS_Method:
        return appendUntil(request.mMethod, input, ' ', PS_Uri, isTokenByte);
    case PS_Uri:
        // The target takes bytes from 128 up but no control. The single space before "HTTP" ends
        // it, so a target cannot hold a space.
        return appendUntil(request.mUri, input, ' ', PS_HttpVersionH, isTextByte);
    case PS_HttpVersionH:
        return expectByte(c, 'H', PS_HttpVersionT1);
    case PS_HttpVersionT1:
        return expectByte(c, 'T', PS_HttpVersionT2);
    case PS_HttpVersionT2:
        return expectByte(c, 'T', PS_HttpVersionP);
    case PS_HttpVersionP:
        return expectByte(c, 'P', PS_HttpVersionSlash);
    case PS_HttpVersionSlash:
        if (c != '/') {
            return V_Malformed;
        }
        request.mVersionMajor = 0;
        request.mVersionMinor = 0;
        mState = PS_HttpVersionMajorStart;
        return V_NeedMore;
    case PS_HttpVersionMajorStart:
    case PS_HttpVersionMajor:
        return readVersion(request.mVersionMajor, c, PS_HttpVersionMajor, '.', PS_HttpVersionMinorStart);
    case PS_HttpVersionMinorStart:
    case PS_HttpVersionMinor:
        return readVersion(request.mVersionMinor, c, PS_HttpVersionMinor, '\r', PS_ExceptingNewline1);
    case PS_ExceptingNewline1:
        return expectByte(c, '\n', PS_HeaderLineStart);
    case PS_HeaderLineStart:
        // A CR at a line start begins the blank line that ends the head. On this path the header
        // still pending is not moved into mHeaders; it is still in request.mHeader when V_Complete
        // is returned.
        if (c == '\r') {
            mState = PS_ExceptingNewline3;
            return V_NeedMore;
        }
        // A line starting with a space or tab continues the previous header. Before the first
        // header, such a line is refused.
        if (request.mParsingHeader && (c == ' ' || c == '\t')) {
            mState = PS_HeaderLws;
            return V_NeedMore;
        }
        if (!isTokenByte(c)) {
            return V_Malformed;
        }
        // Marks that a header exists, so later leading whitespace counts as a continuation line.
        // The previous header is committed before the new name starts.
        request.mParsingHeader = true;
        if (!commitHeader(request)) {
            return V_Malformed;
        }
        request.mHeader.mName.push_back(input);
        mState = PS_HeaderName;
        return V_NeedMore;
    case PS_HeaderLws:
        if (c == ' ' || c == '\t') {
            return V_NeedMore;
        }
        if (c == '\r') {
            mState = PS_ExceptingNewline2;
            return V_NeedMore;
        }
        if (isCtl(c)) {
            return V_Malformed;
        }
        // The folded text is appended directly to the value with no space between: "A: x" then "
        // y" gives "xy".
        request.mHeader.mValue.push_back(input);
        mState = PS_HeaderValue;
        return V_NeedMore;
    case PS_HeaderName:
        return appendUntil(request.mHeader.mName, input, ':', PS_SpaceBeforeHeaderValue, isTokenByte);
    case PS_SpaceBeforeHeaderValue:
        // Exactly one space must follow the colon. "Name:value" or a tab there is malformed, while
        // further spaces become part of the value.
        return expectByte(c, ' ', PS_HeaderValue);
    case PS_HeaderValue:
        return appendUntil(request.mHeader.mValue, input, '\r', PS_ExceptingNewline2, isTextByte);
    case PS_ExceptingNewline2:
        return expectByte(c, '\n', PS_HeaderLineStart);
    case PS_ExceptingNewline3:
        // The state stays here, so the parser needs reset() before the next request.
        return c == '\n' ? V_Complete : V_Malformed;
    }
    return V_Malformed;
}

bool HttpRequestParser::parseParameters(HttpRequest& request)
{
    // Split first, decode each piece after: an encoded "?", "&" or "=" inside a
    // value must stay part of that value.
    const std::string target = request.mUri;
    const size_t question = target.find('?');
    // Example: "/a%20b?x=1%262&y" gives mUri "/a b", mQuery "x=1&2&y" and one parameter, x =
    // "1&2". With no "?", substr takes the whole target.
    const bool pathDecoded = urlDecode(target.substr(0, question), request.mUri);
    if (!pathDecoded) {
        // A path with a broken escape is kept undecoded, and the false return reports it; the
        // query is still parsed.
        request.mUri = target.substr(0, question);
    }
    if (question != std::string::npos) {
        const std::string rawQuery = target.substr(question + 1);
        urlDecode(rawQuery, request.mQuery);
        addFormItems(rawQuery, request.mParameters);
    }

    const std::string contentType = request.contentType();
    // This is an exact match, so a urlencoded type with a charset suffix adds no body parameters.
    // The multipart test below is a prefix match, which allows the boundary parameter after the
    // type.
    if (contentType == kUrlEncodedType) {
        addFormItems(request.mRequestBody, request.mParameters);
    } else if (contentType.compare(0, std::string(kMultipartType).size(), kMultipartType) == 0) {
        addMultipartFields(request, contentType);
    }
    return pathDecoded;
}

bool HttpRequestParser::urlDecode(const std::string& in, std::string& out)
{
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%') {
            int value = 0;
            // Two more bytes are needed after '%': "%4" at the end, or a lone "%", fails, and out
            // then holds what was decoded before the escape.
            if (i + 2 >= in.size()) {
                return false;
            }
            if (!readHexPair(in[i + 1], in[i + 2], value)) {
                return false;
            }
            out.push_back(static_cast<char>(value & 0xff));
            i += 2;
        } else if (in[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(in[i]);
        }
    }
    return true;
}

}  // namespace HTTP
}  // namespace Engine

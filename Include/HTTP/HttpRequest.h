#ifndef ENGINE_HTTP_HTTPREQUEST_H
#define ENGINE_HTTP_HTTPREQUEST_H

#include <map>
#include <string>

#include "HTTP/HttpHeader.h"
#include "Types.h"

namespace Engine {
namespace HTTP {

// One parsed HTTP request as the application sees it. The server fills it on
// an I/O thread; from the call of HttpRequestHandler::onRequest until the
// connection handle is released it is not changed, and any thread may read it
// (not write it). All texts are byte strings.
class HttpRequest {
public:
    HttpRequest();

    // Empties every field. Called by the connection's strand between requests.
    void reset();

    // The value of the header whose name equals `name` byte for byte; "" when
    // there is none. The reference stays valid until the request changes.
    const std::string& getHeader(const std::string& name) const;
    // The value of the parameter `name` (query, URL-encoded body, multipart
    // body, later sources replacing earlier ones); "" when absent.
    const std::string& getParameter(const std::string& name) const;

    // The "Content-Length" header (name in any case) read as atoi reads it,
    // modulo 2^32; 0 when absent. The server refuses values that are not a
    // plain decimal before the application sees the request.
    UInt32 contentLength() const;
    // True when an "Expect" header (name in any case) exists, whatever its value.
    bool needSendExpect() const;
    // The value of "Content-Type", else of "ContentType", else of the first
    // header whose lower-cased name is "content-type"; "" when none.
    std::string contentType() const;

    std::string mMethod;
    // The request target as received while the head is read; once the
    // request reaches the handler, its decoded path (routes compare it byte
    // for byte).
    std::string mUri;
    // The decoded query text; "" when the target has no "?".
    std::string mQuery;
    Int32 mVersionMajor;
    Int32 mVersionMinor;
    // Names kept as received, case included; a repeated name keeps its last value.
    std::map<std::string, std::string> mHeaders;
    std::map<std::string, std::string> mParameters;
    // Exactly the bytes announced by "Content-Length"; any byte, zero included.
    std::string mRequestBody;

    // Parser state: the header line being read and whether one has started.
    HttpHeader mHeader;
    bool mParsingHeader;
};

}  // namespace HTTP
}  // namespace Engine

#endif

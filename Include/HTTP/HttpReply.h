#ifndef ENGINE_HTTP_HTTPREPLY_H
#define ENGINE_HTTP_HTTPREPLY_H

#include <string>
#include <vector>

#include "HTTP/HttpHeader.h"

namespace Engine {
namespace HTTP {

// The one answer to a request. Built by the application on any thread and
// handed to HttpConnection::write, which copies it: the reply may be destroyed
// as soon as write returns. Every reply goes out as HTTP/1.0.
class HttpReply {
public:
    enum StatusType : int {
        ST_Ok = 200,
        ST_Created = 201,
        ST_Accepted = 202,
        ST_NoContent = 204,
        ST_MultipleChoices = 300,
        ST_MovedPermanently = 301,
        ST_MovedTemporarily = 302,
        ST_NotModified = 304,
        ST_BadRequest = 400,
        ST_Unauthorized = 401,
        ST_Forbidden = 403,
        ST_NotFound = 404,
        // Sent by the server itself for a body over its limit.
        ST_RequestEntityTooLarge = 413,
        ST_InternalServerError = 500,
        ST_NotImplemented = 501,
        ST_BadGateway = 502,
        ST_ServiceUnavailable = 503
    };

    HttpReply();

    // A reply with the stock page of the status as content and exactly the
    // headers "Content-Length" then "Content-Type: text/html". A status
    // outside the table gives the page of 500. Any thread.
    static HttpReply stockReply(StatusType status);
    // A reply with the given content and the headers "Content-Length" then
    // "Content-Type" with the given type. Any thread.
    static HttpReply buildReply(StatusType status, const std::string& content, const std::string& contentType);

    StatusType mStatus;
    // Written in list order.
    std::vector<HttpHeader> mHeaders;
    std::string mContent;
};

}  // namespace HTTP
}  // namespace Engine

#endif

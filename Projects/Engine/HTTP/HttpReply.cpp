/*
 * Turns an HttpReply into HTTP/1.0 wire bytes and builds stock replies. Every status goes through
 * the kStatuses table, and an unlisted value is written as 500 Internal Server Error on the status
 * line. buildReply always puts an exact Content-Length and a Content-Type header in the list, so
 * serializeReply adds no second length for those replies.
 */
#include "HTTP/HttpReply.h"

#include "HTTP/HttpReplyWriter.h"

namespace Engine {
namespace HTTP {

namespace {
const char* const kContentLengthName = "Content-Length";
const char* const kContentTypeName = "Content-Type";
const char* const kStockPageType = "text/html";
const char* const kStatusLinePrefix = "HTTP/1.0 ";
const char* const kHeaderSeparator = ": ";
const char* const kCrLf = "\r\n";

struct StatusEntry {
    HttpReply::StatusType status;
    const char* reason;
};

const StatusEntry kStatuses[] = {
    {HttpReply::ST_Ok, "OK"},
    {HttpReply::ST_Created, "Created"},
    {HttpReply::ST_Accepted, "Accepted"},
    {HttpReply::ST_NoContent, "No Content"},
    {HttpReply::ST_MultipleChoices, "Multiple Choices"},
    {HttpReply::ST_MovedPermanently, "Moved Permanently"},
    {HttpReply::ST_MovedTemporarily, "Moved Temporarily"},
    {HttpReply::ST_NotModified, "Not Modified"},
    {HttpReply::ST_BadRequest, "Bad Request"},
    {HttpReply::ST_Unauthorized, "Unauthorized"},
    {HttpReply::ST_Forbidden, "Forbidden"},
    {HttpReply::ST_NotFound, "Not Found"},
    {HttpReply::ST_RequestEntityTooLarge, "Request Entity Too Large"},
    {HttpReply::ST_InternalServerError, "Internal Server Error"},
    {HttpReply::ST_NotImplemented, "Not Implemented"},
    {HttpReply::ST_BadGateway, "Bad Gateway"},
    {HttpReply::ST_ServiceUnavailable, "Service Unavailable"},
};

// Linear search of the small table; null marks a status with no entry.
const StatusEntry* findStatus(HttpReply::StatusType status)
{
    for (const StatusEntry& entry : kStatuses) {
        if (entry.status == status) {
            return &entry;
        }
    }
    return nullptr;
}

bool holdsLineBreak(const std::string& text)
{
    // Either byte alone counts, so a bare LF in a header is left out as well as a CRLF.
    return text.find_first_of("\r\n") != std::string::npos;
}
}  // namespace

const char* const kContinueReply = "HTTP/1.1 100 (Continue)\r\n\r\n";

HttpReply::StatusType knownStatus(HttpReply::StatusType status)
{
    return findStatus(status) != nullptr ? status : HttpReply::ST_InternalServerError;
}

const char* reasonText(HttpReply::StatusType status)
{
    // Never null: knownStatus maps any unlisted status to 500, which is in the table.
    return findStatus(knownStatus(status))->reason;
}

std::string serializeReply(const HttpReply& reply)
{
    std::string out;
    out.reserve(128 + reply.mContent.size());
    out += kStatusLinePrefix;
    // The number and the reason both go through the table, so an unlisted status goes out as "500
    // Internal Server Error" and never as a number without a reason.
    out += std::to_string(static_cast<int>(knownStatus(reply.mStatus)));
    out += ' ';
    out += reasonText(reply.mStatus);
    out += kCrLf;
    bool hasLength = false;
    for (const HttpHeader& header : reply.mHeaders) {
        if (holdsLineBreak(header.mName) || holdsLineBreak(header.mValue)) {
            continue;
        }
        // Only the exact spelling counts, and a header skipped for a line break does not count
        // either.
        hasLength = hasLength || header.mName == kContentLengthName;
        out += header.mName;
        out += kHeaderSeparator;
        out += header.mValue;
        out += kCrLf;
    }
    if (!hasLength) {
        out += kContentLengthName;
        out += kHeaderSeparator;
        out += std::to_string(reply.mContent.size());
        out += kCrLf;
    }
    // The blank line ends the head. The body follows unchanged, and its length is what the added
    // Content-Length states.
    out += kCrLf;
    out += reply.mContent;
    return out;
}

HttpReply::HttpReply() : mStatus(ST_Ok) {}

HttpReply HttpReply::stockReply(StatusType status)
{
    const StatusType known = knownStatus(status);
    std::string page;
    // A 200 stock reply has an empty page and so Content-Length 0. Any other status gets a page
    // naming its number and reason, for example 404 Not Found.
    if (known != ST_Ok) {
        const std::string reason = reasonText(known);
        page = "<html><head><title>" + reason + "</title></head><body><h1>" + std::to_string(static_cast<int>(known)) +
               " " + reason + "</h1></body></html>";
    }
    // The status itself is kept: the status line of an unknown one reads as 500 anyway.
    return buildReply(status, page, kStockPageType);
}

HttpReply HttpReply::buildReply(StatusType status, const std::string& content, const std::string& contentType)
{
    HttpReply reply;
    reply.mStatus = status;
    reply.mContent = content;
    reply.mHeaders.push_back(HttpHeader{kContentLengthName, std::to_string(content.size())});
    reply.mHeaders.push_back(HttpHeader{kContentTypeName, contentType});
    return reply;
}

}  // namespace HTTP
}  // namespace Engine

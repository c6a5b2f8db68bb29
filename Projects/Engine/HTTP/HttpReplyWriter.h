#ifndef ENGINE_HTTP_HTTPREPLYWRITER_H
#define ENGINE_HTTP_HTTPREPLYWRITER_H

#include <string>

#include "HTTP/HttpReply.h"

namespace Engine {
namespace HTTP {

// The bytes of a reply on the wire: the HTTP/1.0 status line, the headers in
// list order, "Content-Length" added last unless a header of exactly that
// name is written, a blank line, the content. A header whose name or value
// holds CR or LF is left out: it would let a value forge further headers.
// Any thread; no lock.
std::string serializeReply(const HttpReply& reply);

// The reason text of a status; a status outside the table reads as 500's.
const char* reasonText(HttpReply::StatusType status);
// The status itself, or 500 for one outside the table.
HttpReply::StatusType knownStatus(HttpReply::StatusType status);

// The interim answer to a request that carries "Expect".
extern const char* const kContinueReply;

}  // namespace HTTP
}  // namespace Engine

#endif

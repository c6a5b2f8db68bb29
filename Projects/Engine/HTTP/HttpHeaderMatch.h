#ifndef ENGINE_HTTP_HTTPHEADERMATCH_H
#define ENGINE_HTTP_HTTPHEADERMATCH_H

#include <string>

#include "HTTP/HttpRequest.h"

namespace Engine {
namespace HTTP {

// Header names that frame a request are matched without regard to case: a
// peer (or a proxy in front of us) that spells them differently must not make
// us read the stream differently from it.
bool equalsNoCase(const std::string& a, const char* lowerCase);

// The value of the header named `lowerCaseName` in any case: the exactly
// spelled one when there are several. Null when there is none.
const std::string* findHeaderNoCase(const HttpRequest& request, const char* lowerCaseName, const char* preferredName);

}  // namespace HTTP
}  // namespace Engine

#endif

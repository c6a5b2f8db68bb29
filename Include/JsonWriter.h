#ifndef ENGINE_JSONWRITER_H
#define ENGINE_JSONWRITER_H

#include <json/json.h>

#include <string>

namespace Engine {

// Every JSON text the programs write: compact, object members in byte order
// of their names, string bytes passed through as they are (no \uXXXX for
// non-ASCII, so GBK text survives), one line feed at the end. Only the quote,
// the backslash and control characters are escaped.
std::string writeJson(const Json::Value& value);

}  // namespace Engine

#endif

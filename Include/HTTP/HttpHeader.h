#ifndef ENGINE_HTTP_HTTPHEADER_H
#define ENGINE_HTTP_HTTPHEADER_H

#include <string>

namespace Engine {
namespace HTTP {

// One header line: a name and its value, both byte strings. Plain value type.
struct HttpHeader {
    std::string mName;
    std::string mValue;
};

}  // namespace HTTP
}  // namespace Engine

#endif

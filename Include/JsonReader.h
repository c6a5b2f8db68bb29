#ifndef ENGINE_JSONREADER_H
#define ENGINE_JSONREADER_H

#include <json/json.h>

#include <cstddef>
#include <string>

namespace Engine {

// Every JSON text that comes from outside (request bodies, decoded or
// decrypted channel data, store and service answers, configuration files) is
// read here. JsonCpp throws on text nested deeper than its stack limit instead
// of returning false; that throw is caught and reported as "does not parse",
// so one hostile body cannot end the process. On false, `root` is null and,
// when `errors` is given, it holds the reader's reason.
// Any thread; takes no lock.
bool readJson(const char* begin, const char* end, Json::Value* root, std::string* errors = nullptr);
bool readJson(const std::string& text, Json::Value* root, std::string* errors = nullptr);

}  // namespace Engine

#endif

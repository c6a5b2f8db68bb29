#ifndef DUNMERE_GMJSON_H
#define DUNMERE_GMJSON_H

#include <json/json.h>

#include <string>

#include "Types.h"

// Values of dmr.json and of GM requests, read only as the types they may
// have: the JSON library would otherwise convert silently. Any thread.

// Null (a missing member) is 0, true and false are 1 and 0; any other type,
// or a number outside 32 bits, throws std::runtime_error naming `name`.
Engine::Int32 readJsonInt(const Json::Value& value, const std::string& name);
// Null is "", true and false are their words; any other type throws
// std::runtime_error naming `name`.
std::string readJsonText(const Json::Value& value, const std::string& name);

#endif

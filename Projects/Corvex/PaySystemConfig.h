#ifndef CORVEX_PAYSYSTEMCONFIG_H
#define CORVEX_PAYSYSTEMCONFIG_H

#include <string>

#include <json/json.h>

#include "Types.h"

// Strict readers of cx.json values for the pay systems and their workers.
// JsonCpp converts between types silently, so each reader checks the type
// itself: a missing member (or a null parent) gives the default, a member of
// the wrong type throws std::runtime_error with a short description, which
// start-up reports as a configuration format error. Any thread; no lock.
//
// Optional keys of cx.json that the pay systems read:
// - ServerConfig.Database.LinkTimeoutSeconds (integer, at least 1; default
//   PaySystemWorker::kDefaultLinkTimeoutSeconds, 5): the read and write
//   time-out of every payment-database link, so that a server that stops
//   answering fails a call after that long instead of holding its worker.
namespace PaySystemConfig {

// The member `key` of `parent` as an object; null when it is missing.
const Json::Value& getObject(const Json::Value& parent, const char* key, const std::string& where);
Engine::Int32 getInt(const Json::Value& parent, const char* key, Engine::Int32 defaultValue, const std::string& where);
std::string getString(const Json::Value& parent, const char* key, const std::string& where);
bool getBool(const Json::Value& parent, const char* key, const std::string& where);

}  // namespace PaySystemConfig

#endif

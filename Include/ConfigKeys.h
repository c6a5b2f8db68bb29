#ifndef ENGINE_CONFIGKEYS_H
#define ENGINE_CONFIGKEYS_H

#include <json/json.h>

#include <string>
#include <vector>

namespace Engine {

// A misspelt key in a configuration file reads as absent, and absent usually
// means a default: "HostPort" for "Hostport" would start a server on a port
// nobody asked for without a word. A program lists the keys it reads, and
// every member of its file that no entry names is reported at start-up.
//
// An entry is a dotted path of member names: "*" stands for any one member
// name, "[]" for every element of an array ("Http.ValidHost",
// "Handlers.*.Callback", "GM.GameDB.Database[].ServerID"). The members of an
// object or array are checked only where some entry goes below it, so an
// entry that ends at a member accepts whatever that member holds.
//
// Returns the paths of the unnamed members in the file's order of walking
// (object members in byte order), array elements written as "[i]", joined by
// ", "; empty when every member is named. Any thread; takes no lock.
std::string listUnreadKeys(const Json::Value& root, const std::vector<std::string>& known);

}  // namespace Engine

#endif

#ifndef CORVEX_PAYSYSTEMCONFIG_H
#define CORVEX_PAYSYSTEMCONFIG_H

#include <set>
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

// The keys asked for on one pay type's section of cx.json while its pay
// system starts: the core's settings and those its channel handler reads for
// itself, which only the handler knows (and may choose by its Debug flag).
// Start-up compares them with the section to name keys nobody reads.
//
// While an object lives, every reader above and HandlerFields::readSetting
// that is asked for a key of an object equal to `section` (the handler gets a
// copy) records the key through noteRead. Main thread during start-up; one at
// a time per thread, not nested.
class SectionReads {
public:
    explicit SectionReads(const Json::Value& section);
    ~SectionReads();
    SectionReads(const SectionReads&) = delete;
    SectionReads& operator=(const SectionReads&) = delete;

    const std::set<std::string>& keys() const { return mKeys; }
    // Called by the readers.
    void note(const Json::Value& parent, const char* key);
    // True the first time `notice` is given while this object lives.
    bool firstNotice(const std::string& notice) { return mNotices.insert(notice).second; }

private:
    const Json::Value& mSection;
    std::set<std::string> mKeys;
    std::set<std::string> mNotices;
};

// Whether a handler's start-up line `notice` (a missing key, say) is to be
// logged: every worker of a pay type starts a handler of its own, and the
// operator is told once per pay system. True when no SectionReads is alive on
// this thread.
bool firstNotice(const std::string& notice);

// Records `key` with the SectionReads alive on this thread, if any, when
// `parent` is its section. For readers of handler settings outside this file.
void noteRead(const Json::Value& parent, const char* key);

}  // namespace PaySystemConfig

#endif

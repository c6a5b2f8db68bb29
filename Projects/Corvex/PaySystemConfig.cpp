/*
 * Reads typed members of cx.json objects for the pay systems, with every reader going through
 * member, which first reports the key to the SectionReads alive on the calling thread and then
 * looks it up. A null parent or a missing member gives the reader's default. A parent that is not
 * an object, or a member of another type, throws std::runtime_error naming the path built from
 * `where`. SectionReads registers itself in a thread-local pointer for its lifetime, so the
 * readers and firstNotice use whichever one is alive on this thread.
 */
#include "PaySystemConfig.h"

#include <stdexcept>

namespace PaySystemConfig {

namespace {

// Null outside any SectionReads lifetime; the destructor resets it to null rather than to an outer
// object, so these objects cannot nest.
thread_local SectionReads* tActiveReads = nullptr;

const Json::Value& member(const Json::Value& parent, const char* key, const std::string& where)
{
    static const Json::Value kNull;
    // Noted before the lookup, so a key asked of the section counts as read even when the section
    // lacks it.
    noteRead(parent, key);
    if (parent.isNull()) {
        return kNull;
    }
    if (!parent.isObject()) {
        throw std::runtime_error(where + " is not an object");
    }
    const Json::Value* value = parent.find(key, key + std::char_traits<char>::length(key));
    return value != nullptr ? *value : kNull;
}

[[noreturn]] void wrongType(const std::string& where, const char* key, const char* expected)
{
    throw std::runtime_error(where + "." + key + " is not " + expected);
}

}  // namespace

SectionReads::SectionReads(const Json::Value& section) : mSection(section)
{
    tActiveReads = this;
}

SectionReads::~SectionReads()
{
    tActiveReads = nullptr;
}

void SectionReads::note(const Json::Value& parent, const char* key)
{
    // The handler is given a copy of the section, so equal content counts.
    if (key != nullptr && parent.isObject() && (&parent == &mSection || parent == mSection)) {
        mKeys.insert(key);
    }
}

void noteRead(const Json::Value& parent, const char* key)
{
    if (tActiveReads != nullptr) {
        tActiveReads->note(parent, key);
    }
}

bool firstNotice(const std::string& notice)
{
    // With no SectionReads alive every notice counts as first, so it is logged every time.
    return tActiveReads == nullptr || tActiveReads->firstNotice(notice);
}

const Json::Value& getObject(const Json::Value& parent, const char* key, const std::string& where)
{
    const Json::Value& value = member(parent, key, where);
    if (!value.isNull() && !value.isObject()) {
        wrongType(where, key, "an object");
    }
    return value;
}

Engine::Int32 getInt(const Json::Value& parent, const char* key, Engine::Int32 defaultValue, const std::string& where)
{
    const Json::Value& value = member(parent, key, where);
    if (value.isNull()) {
        return defaultValue;
    }
    // isInt() alone accepts 2.0; a configuration integer must be written as one.
    const bool integral = value.type() == Json::intValue || value.type() == Json::uintValue;
    // isInt() also rejects values outside Int32, so 3000000000 passes the type test but throws
    // here rather than wrapping.
    if (!integral || !value.isInt()) {
        wrongType(where, key, "an integer");
    }
    return value.asInt();
}

std::string getString(const Json::Value& parent, const char* key, const std::string& where)
{
    const Json::Value& value = member(parent, key, where);
    if (value.isNull()) {
        return std::string();
    }
    if (!value.isString()) {
        wrongType(where, key, "a string");
    }
    return value.asString();
}

bool getBool(const Json::Value& parent, const char* key, const std::string& where)
{
    const Json::Value& value = member(parent, key, where);
    if (value.isNull()) {
        return false;
    }
    if (!value.isBool()) {
        wrongType(where, key, "a boolean");
    }
    return value.asBool();
}

}  // namespace PaySystemConfig

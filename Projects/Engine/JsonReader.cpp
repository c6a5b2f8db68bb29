#include "JsonReader.h"

#include <exception>
#include <memory>

namespace Engine {

namespace {

// Comments are allowed and dropped, text after the root value is ignored:
// what the programs' configuration files and their peers have always been
// read with.
std::unique_ptr<Json::CharReader> makeReader()
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

bool readJson(const char* begin, const char* end, Json::Value* root, std::string* errors)
{
    *root = Json::Value();
    if (errors) {
        errors->clear();
    }
    if (begin == nullptr || end < begin) {
        return false;
    }
    std::string reason;
    bool parsed = false;
    try {
        parsed = makeReader()->parse(begin, end, root, &reason);
    } catch (const std::exception& error) {
        // JsonCpp's stack limit ("Exceeded stackLimit in readValue()").
        reason = error.what();
        parsed = false;
    }
    if (!parsed) {
        *root = Json::Value();
        if (errors) {
            *errors = reason;
        }
    }
    return parsed;
}

bool readJson(const std::string& text, Json::Value* root, std::string* errors)
{
    return readJson(text.data(), text.data() + text.size(), root, errors);
}

}  // namespace Engine

/*
 * Serializes a JsonCpp value to compact JSON text with no spaces and one trailing newline.
 * writeValue recurses through arrays and objects. writeString escapes both string values and
 * member names, so the output depends only on the value and not on any writer settings.
 */
#include "JsonWriter.h"

#include <cstdio>

namespace Engine {

namespace {

void writeString(std::string& out, const char* begin, const char* end)
{
    out += '"';
    for (const char* p = begin; p != end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void writeValue(std::string& out, const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue:
        out += "null";
        break;
    case Json::intValue:
        out += Json::valueToString(value.asLargestInt());
        break;
    case Json::uintValue:
        out += Json::valueToString(value.asLargestUInt());
        break;
    case Json::realValue:
        out += Json::valueToString(value.asDouble());
        break;
    case Json::booleanValue:
        out += value.asBool() ? "true" : "false";
        break;
    case Json::stringValue: {
        // getString gives the whole byte range, so a string containing zero bytes is written in
        // full.
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        writeString(out, begin, end);
        break;
    }
    case Json::arrayValue: {
        out += '[';
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            writeValue(out, value[i]);
        }
        out += ']';
        break;
    }
    case Json::objectValue: {
        // getMemberNames() comes from the object's ordered map: byte order.
        out += '{';
        // Commas go only between members, so an empty object is written as "{}".
        bool first = true;
        for (const std::string& name : value.getMemberNames()) {
            if (!first) {
                out += ',';
            }
            first = false;
            writeString(out, name.data(), name.data() + name.size());
            out += ':';
            writeValue(out, value[name]);
        }
        out += '}';
        break;
    }
    }
}

}  // namespace

std::string writeJson(const Json::Value& value)
{
    std::string out;
    writeValue(out, value);
    // Only the whole document ends with a newline; nested values never get one.
    out += '\n';
    return out;
}

}  // namespace Engine

/*
 * Lists, comma-separated, the full paths of JSON members that no known path covers. In a known
 * path, "*" matches any member name and "[]" matches every array element. walk keeps at each level
 * only the paths whose segment matches. A path that ends at a value covers everything beneath it.
 */
#include "ConfigKeys.h"

#include <cstddef>

namespace Engine {

namespace {

typedef std::vector<std::string> Segments;

// "Database[].Host" splits into "Database", "[]" and "Host".
Segments splitPath(const std::string& path)
{
    Segments segments;
    std::string current;
    for (char c : path) {
        if (c == '.') {
            // After "[]" the segment was pushed already.
            if (!current.empty()) {
                segments.push_back(current);
            }
            current.clear();
        } else if (c == '[') {
            // "Database[]" is the member "Database", then any element.
            if (!current.empty()) {
                segments.push_back(current);
            }
            current = "[";
        } else {
            current += c;
            if (current == "[]") {
                segments.push_back(current);
                current.clear();
            }
        }
    }
    if (!current.empty()) {
        segments.push_back(current);
    }
    return segments;
}

// Walks `value`, found at `path` and `depth` segments deep, against the
// entries that matched every segment so far.
void walk(const Json::Value& value, const std::string& path, size_t depth, const std::vector<const Segments*>& matched,
          std::string* unread)
{
    bool goesBelow = false;
    for (const Segments* entry : matched) {
        goesBelow = goesBelow || entry->size() > depth;
    }
    // Every path that reached this value ends here, so nothing beneath it is reported.
    if (!goesBelow) {
        return;
    }
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            std::vector<const Segments*> next;
            for (const Segments* entry : matched) {
                if (entry->size() > depth && ((*entry)[depth] == "*" || (*entry)[depth] == name)) {
                    next.push_back(entry);
                }
            }
            const std::string memberPath = path.empty() ? name : path + "." + name;
            // A member that no path names is listed with its full path and not descended into, so
            // its own members are not listed separately.
            if (next.empty()) {
                if (!unread->empty()) {
                    *unread += ", ";
                }
                *unread += memberPath;
                continue;
            }
            walk(value[name], memberPath, depth + 1, next, unread);
        }
    } else if (value.isArray()) {
        std::vector<const Segments*> next;
        for (const Segments* entry : matched) {
            if (entry->size() > depth && (*entry)[depth] == "[]") {
                next.push_back(entry);
            }
        }
        // An array that no path marks with "[]" adds nothing. So does a plain value that a path
        // expected to go below.
        if (next.empty()) {
            return;
        }
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            walk(value[i], path + "[" + std::to_string(i) + "]", depth + 1, next, unread);
        }
    }
}

}  // namespace

// With the known paths "Log.Level" and "Database[].Host", the document
// {"Log":{"Level":1,"Path":"x"},"Database":[{"Host":"h","Port":2}]} lists Log.Path and
// Database[0].Port.
std::string listUnreadKeys(const Json::Value& root, const std::vector<std::string>& known)
{
    std::vector<Segments> entries;
    entries.reserve(known.size());
    for (const std::string& path : known) {
        entries.push_back(splitPath(path));
    }
    std::vector<const Segments*> all;
    for (const Segments& entry : entries) {
        all.push_back(&entry);
    }
    std::string unread;
    walk(root, "", 0, all, &unread);
    return unread;
}

}  // namespace Engine

#ifndef DUNMERE_LOGTEXT_H
#define DUNMERE_LOGTEXT_H

#include <cstdio>
#include <string>

// Text from outside (request bodies, signatures, parser messages) as one
// "%s" argument of a log line: bytes below 0x20, DEL and the backslash are
// escaped so no input can start a line of its own, and a long text is cut at
// 4 KiB with the number of bytes left out.
inline std::string logText(const std::string& text)
{
    const size_t kMax = 4096;
    std::string out;
    const size_t kept = text.size() < kMax ? text.size() : kMax;
    for (size_t i = 0; i < kept; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (kept < text.size()) {
        out += "...(" + std::to_string(text.size() - kept) + " bytes left out)";
    }
    return out;
}

#endif

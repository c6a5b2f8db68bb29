#ifndef ENGINE_STRINGUTILS_H
#define ENGINE_STRINGUTILS_H

#include <cstddef>
#include <string>
#include <vector>

#include "Types.h"

namespace Engine {

// Texts computed over requests: digests, Base64, splitting, identifiers.
// Every function is re-entrant and may be called from any thread at once.
class StringUtils {
public:
    StringUtils() = delete;

    // MD5 of every byte of text (embedded NULs too), 32 lower-case hex digits.
    static std::string calMD5(const std::string& text);
    // SHA-1 of the bytes of text, 40 lower-case hex digits.
    static std::string sha1(const std::string& text);
    // Whether a equals b byte for byte, in time that depends on their lengths
    // only: a received signature compared this way cannot be found byte by
    // byte from answer times.
    static bool constantTimeEquals(const std::string& a, const std::string& b);
    // A new random UUID as 32 lower-case hex digits, no dashes.
    static std::string genUUID();
    // The count bytes as lower-case hex, two digits each.
    static std::string toHex(const UInt8* bytes, size_t count);

    // Standard Base64 with "=" padding and a CR LF after every 76 characters
    // made of complete 3-byte groups (never after the padded group).
    static std::string b64Encode(const unsigned char* data, Int32 length);
    // Decodes the first length characters; ADDS the number of decoded bytes to
    // outLength, so the caller zeroes it first. Line breaks are skipped only
    // between groups; characters outside the alphabet decode as 0.
    static std::string b64Decode(const char* text, Int32 length, Int32& outLength);

    // Appends every piece of str between single-character delimiters,
    // empty pieces included: always (number of delimiters + 1) pieces.
    static void splitString(const std::string& str, const std::string& delimiters, std::vector<std::string>& tokens);
    // A copy of str without any c; str itself is unchanged.
    static std::string customRemove(std::string& str, char c);
};

}  // namespace Engine

#endif

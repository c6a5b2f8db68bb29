#include "ReadmeExample.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace ReadmeExample {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// One line of the block: "<offset>  <hex byte> ... [| words]". False, with
// the reason, when it is not of that form.
bool readLine(const std::string& line, size_t expectedOffset, std::string& bytes, std::string& why)
{
    std::istringstream in(line.substr(0, line.find('|')));
    std::string token;
    size_t offset = 0;
    if (!(in >> offset)) {
        why = "no offset";
        return false;
    }
    if (offset != expectedOffset) {
        why = "offset " + std::to_string(offset) + ", but " + std::to_string(expectedOffset) + " bytes come before it";
        return false;
    }
    bool any = false;
    while (in >> token) {
        if (token.size() != 2 || hexDigit(token[0]) < 0 || hexDigit(token[1]) < 0) {
            why = "\"" + token + "\" is not a byte in lower-case hex";
            return false;
        }
        bytes += static_cast<char>(hexDigit(token[0]) * 16 + hexDigit(token[1]));
        any = true;
    }
    if (!any) {
        why = "no bytes";
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> hexBlock(const std::string& name)
{
    std::ifstream file(README_FILE);
    if (!file) {
        ADD_FAILURE() << "cannot read " << README_FILE;
        return std::nullopt;
    }
    const std::string marker = "<!-- wire example: " + name + " -->";
    std::string line;
    while (std::getline(file, line) && line != marker) {
    }
    if (!file) {
        ADD_FAILURE() << "no line \"" << marker << "\" in " << README_FILE;
        return std::nullopt;
    }
    // Blank lines up to the block, then its indented lines up to the first
    // line that is not.
    while (std::getline(file, line) && line.find_first_not_of(' ') == std::string::npos) {
    }
    std::string bytes;
    int lineNumber = 0;
    while (file && line.compare(0, 4, "    ") == 0) {
        ++lineNumber;
        std::string why;
        if (!readLine(line, bytes.size(), bytes, why)) {
            ADD_FAILURE() << name << ", line " << lineNumber << " of its block: " << why << ": " << line;
            return std::nullopt;
        }
        std::getline(file, line);
    }
    if (bytes.empty()) {
        ADD_FAILURE() << "no indented hex lines after \"" << marker << "\"";
        return std::nullopt;
    }
    return bytes;
}

std::string hexLines(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            out += (i ? "\n" : "") + std::to_string(i) + " ";
        }
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
    return out;
}

}  // namespace ReadmeExample

#ifndef TESTS_SUPPORT_DEEPJSON_H
#define TESTS_SUPPORT_DEEPJSON_H

#include <string>
#include <vector>

// JSON texts nested deeper than JsonCpp's stack limit (1,000 levels), where
// the library throws instead of returning false. Any thread.
namespace DeepJson {

struct Text {
    const char* what;
    std::string text;
};

// `piece` written `times` times.
std::string repeat(const std::string& piece, size_t times);

// Open and closed arrays, objects, and an object with one member nested
// deep: each past the limit, the longest about 10 KB.
const std::vector<Text>& texts();

}  // namespace DeepJson

#endif

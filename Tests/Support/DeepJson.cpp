/*
 * Builds JSON texts nested past the parser's depth limit by repeating brackets and object openers;
 * texts() keeps them in one function-local static, so the list is built once and every caller
 * shares it.
 */
#include "DeepJson.h"

namespace DeepJson {

std::string repeat(const std::string& piece, size_t times)
{
    std::string text;
    // One allocation up front: 5,000 copies of "[" need exactly 5,000 bytes.
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

const std::vector<Text>& texts()
{
    static const std::vector<Text> all = {
        {"1,002 open arrays", repeat("[", 1002)},
        {"5,000 closed arrays", repeat("[", 5000) + repeat("]", 5000)},
        {"1,500 objects", repeat("{\"a\":", 1500) + "1" + repeat("}", 1500)},
        {"a member nested deep", "{\"sign\":\"x\",\"data\":" + repeat("[", 2000) + repeat("]", 2000) + "}"},
    };
    return all;
}

}  // namespace DeepJson

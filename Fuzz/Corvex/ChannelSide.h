#ifndef FUZZ_CORVEX_CHANNELSIDE_H
#define FUZZ_CORVEX_CHANNELSIDE_H

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <cstddef>
#include <iterator>
#include <string>

#include "Types.h"

// What the payment targets compute as a channel would, with OpenSSL and
// nothing of the code under test, so that a fault cannot hide on both sides.
namespace ChannelSide {

// Lower-case hex, high nibble first.
inline std::string hexOf(const unsigned char* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0f];
    }
    return out;
}

// The digest (EVP_md5(), EVP_sha1()) of text in lower-case hex.
inline std::string hexDigest(const EVP_MD* kind, const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, kind, nullptr);
    return hexOf(digest, length);
}

// Amount texts for well-formed notifications and the money each scale makes
// of them, truncated toward zero.
struct AmountCase {
    const char* text;
    Engine::Int32 units, tenths, hundredths;
};

inline const AmountCase& pickAmount(FuzzedDataProvider& input)
{
    static const AmountCase kAmounts[] = {
        {"6", 6, 60, 600},       {"0.29", 0, 2, 29},   {"19.99", 19, 199, 1999},
        {"12.5", 12, 125, 1250}, {"2.3", 2, 23, 230},  {"100", 100, 1000, 10000},
        {"0", 0, 0, 0},          {"7.05", 7, 70, 705}, {"12345.67", 12345, 123456, 1234567},
    };
    return kAmounts[input.ConsumeIntegralInRange<size_t>(0, std::size(kAmounts) - 1)];
}

}  // namespace ChannelSide

#endif

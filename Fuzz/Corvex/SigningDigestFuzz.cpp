// The digests and encodings that every channel's signature goes through,
// against OpenSSL's: MD5 and SHA-1 in hex (StringUtils), raw SHA-1 fed in
// pieces (CSHA1), HMAC-SHA1 with any key (CHMAC_SHA1), Base64 both ways, and
// the balance-payment signing string, whose URL encoding must decode back to
// the original bytes with the HTTP parser's decoder.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "BalancePaymentHandler.h"
#include "Corvex/ChannelSide.h"
#include "FuzzCheck.h"
#include "HMAC_SHA1.h"
#include "HTTP/HttpRequestParser.h"
#include "SHA1.h"
#include "StringUtils.h"

namespace {

std::string withoutLineBreaks(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(160);
    const size_t cut = input.ConsumeIntegralInRange<size_t>(0, 200);
    const std::string text = input.ConsumeRemainingBytesAsString();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());

    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_Digest(bytes, text.size(), expected, &digestLength, EVP_md5(), nullptr);
    FUZZ_CHECK(Engine::StringUtils::calMD5(text) == ChannelSide::hexOf(expected, digestLength));
    EVP_Digest(bytes, text.size(), expected, &digestLength, EVP_sha1(), nullptr);
    FUZZ_CHECK(Engine::StringUtils::sha1(text) == ChannelSide::hexOf(expected, digestLength));

    // Raw SHA-1 fed in two pieces, cut anywhere.
    CSHA1 sha;
    const size_t first = cut < text.size() ? cut : text.size();
    sha.Update(bytes, static_cast<Engine::UInt32>(first));
    sha.Update(bytes + first, static_cast<Engine::UInt32>(text.size() - first));
    sha.Final();
    unsigned char raw[SHA_DIGEST_LENGTH];
    sha.GetHash(raw);
    FUZZ_CHECK(std::memcmp(raw, expected, SHA_DIGEST_LENGTH) == 0);

    unsigned int hmacLength = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), bytes, text.size(), expected, &hmacLength);
    CHMAC_SHA1 hmac;
    Engine::UInt8 ours[CHMAC_SHA1::SHA1_DIGEST_LENGTH];
    hmac.HMAC_SHA1(bytes, static_cast<Engine::Int32>(text.size()), reinterpret_cast<const Engine::UInt8*>(key.data()),
                   static_cast<Engine::Int32>(key.size()), ours);
    FUZZ_CHECK(hmacLength == SHA_DIGEST_LENGTH && std::memcmp(ours, expected, SHA_DIGEST_LENGTH) == 0);

    // Base64: the same text as OpenSSL's once line breaks are dropped, and
    // decoding gives the bytes back.
    const std::string encoded = Engine::StringUtils::b64Encode(bytes, static_cast<Engine::Int32>(text.size()));
    std::string reference(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int referenceLength =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&reference[0]), bytes, static_cast<int>(text.size()));
    reference.resize(static_cast<size_t>(referenceLength));
    FUZZ_CHECK(withoutLineBreaks(encoded) == reference);
    Engine::Int32 decodedLength = 0;
    const std::string decoded =
        Engine::StringUtils::b64Decode(encoded.data(), static_cast<Engine::Int32>(encoded.size()), decodedLength);
    FUZZ_CHECK(decodedLength == static_cast<Engine::Int32>(text.size()));
    FUZZ_CHECK(decoded.compare(0, text.size(), text) == 0);
    // Decoding any text stays inside its buffers.
    Engine::Int32 anyLength = 0;
    (void)Engine::StringUtils::b64Decode(key.data(), static_cast<Engine::Int32>(key.size()), anyLength);

    // The balance-payment signing string: URL encoding only of its parts.
    const std::string urlEncoded = BalancePaymentHandler::UrlEncode(text);
    FUZZ_CHECK(urlEncoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~+%") ==
               std::string::npos);
    std::string back;
    FUZZ_CHECK(Engine::HTTP::HttpRequestParser::urlDecode(urlEncoded, back) && back == text);
    FUZZ_CHECK(BalancePaymentHandler::buildSigningString(key, text) ==
               "GET&" + BalancePaymentHandler::UrlEncode(key) + "&" + urlEncoded);
    FUZZ_CHECK(BalancePaymentHandler::sign(text, key).size() == 28);
    return 0;
}

/*
 * Builds and parses game-server frames and computes digests and encodings for tests, on OpenSSL
 * and GoogleTest. Frames begin with a kind byte and use little-endian int32s (putInt32, int32At)
 * and 64-byte text fields (text64, untilZero). parseDelivery reads a 147-byte head and then three
 * variable parts, recording mismatches as nonfatal test failures. The hash helpers share hexOf for
 * lower-case hex.
 */
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace WireBytes {

namespace {

// Writes the high nibble then the low one, so 0xA5 becomes "a5".
std::string hexOf(const unsigned char* bytes, unsigned int length)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

std::string digestHex(const std::string& text, const EVP_MD* md)
{
    // The buffer fits the largest digest; `length` reports the real size, 16 for MD5 and 20 for
    // SHA-1.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr);
    return hexOf(digest, length);
}

// The 20 raw bytes of HMAC-SHA1.
std::string hmacSha1(const std::string& text, const std::string& key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    return std::string(reinterpret_cast<char*>(digest), length);
}

}  // namespace

// Writes the least significant byte first, so 0x01020304 becomes 04 03 02 01 and -1 becomes ff ff
// ff ff; the unsigned cast keeps the shifts defined.
void putInt32(std::string& out, int32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
    }
}

// at() throws std::out_of_range when fewer than four bytes follow offset.
int32_t int32At(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
    }
    return static_cast<int32_t>(value);
}

std::string text64(const std::string& text)
{
    // Longer text is cut to 64 bytes, leaving no NUL in the field.
    std::string field = text.substr(0, 64);
    field.resize(64, '\0');
    return field;
}

std::string untilZero(const std::string& field)
{
    // A field with no zero byte is returned whole.
    return field.substr(0, field.find('\0'));
}

std::string md5Hex(const std::string& text)
{
    return digestHex(text, EVP_md5());
}

std::string sha1Hex(const std::string& text)
{
    return digestHex(text, EVP_sha1());
}

std::string hmacSha1Hex(const std::string& text, const std::string& key)
{
    const std::string digest = hmacSha1(text, key);
    return hexOf(reinterpret_cast<const unsigned char*>(digest.data()), static_cast<unsigned int>(digest.size()));
}

std::string base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    // Drops the NUL that EVP_EncodeBlock appends.
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string urlEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps bytes of 0x80 and up from indexing below kHex; "a b/"
    // becomes "a+b%2F".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string hmacSha1Base64(const std::string& text, const std::string& key)
{
    return base64(hmacSha1(text, key));
}

std::string loginFrame(int32_t serverID)
{
    // Kind 1 followed by the server ID: 5 bytes.
    std::string s(1, '\x01');
    putInt32(s, serverID);
    return s;
}

std::string ackFrame(int payType, int handled, const std::string& transactionID)
{
    // Pay type and handled take one byte each, truncated to char, and the ID follows its int32
    // length.
    std::string s = "\x02";
    s += static_cast<char>(payType);
    s += static_cast<char>(handled);
    putInt32(s, static_cast<int32_t>(transactionID.size()));
    return s + transactionID;
}

std::string orderSerialFrame(int payType, const std::string& account, const std::string& name,
                             const std::string& product)
{
    // 2 bytes, then two 64-byte fields, then the product length and the product.
    std::string s = "\x04";
    s += static_cast<char>(payType);
    s += text64(account) + text64(name);
    putInt32(s, static_cast<int32_t>(product.size()));
    return s + product;
}

std::string tencentRecord(int amt, const std::string& product, const std::string& orderSerial,
                          const std::string& platform)
{
    // amt is written as a bare JSON number; every other value is a quoted string in a fixed key
    // order.
    return "{\"OrderSerial\":\"" + orderSerial + "\",\"ProductID\":\"" + product + "\",\"amt\":" + std::to_string(amt) +
           ",\"appid\":\"1105\",\"appkey\":\"key-from-the-client\",\"openid\":\"OPENID01\"," +
           "\"openkey\":\"OPENKEY-SECRET\",\"pay_token\":\"PAYTOKEN-SECRET\",\"pf\":\"desktop_m_qq\"," +
           "\"pfkey\":\"PFKEY-SECRET\",\"platform\":\"" + platform + "\"}";
}

std::string unfinishedFrame(const std::string& account, const std::string& name)
{
    // Kind 5 and two 64-byte fields: 129 bytes.
    return "\x05" + text64(account) + text64(name);
}

Delivery parseDelivery(const std::string& m)
{
    Delivery d;
    // The head is kind, result and pay type (3 bytes), two 64-byte fields (128) and four int32s
    // (16): 147 bytes. A shorter input yields a default Delivery.
    if (m.size() < 147) {
        ADD_FAILURE() << "a delivery of " << m.size() << " bytes";
        return d;
    }
    // EXPECT is nonfatal, so parsing continues when the kind is wrong.
    EXPECT_EQ(2, m.at(0));
    d.result = m.at(1);
    d.payType = m.at(2);
    d.account = untilZero(m.substr(3, 64));
    d.name = untilZero(m.substr(67, 64));
    const int32_t productLength = int32At(m, 131);
    const int32_t serialLength = int32At(m, 135);
    const int32_t transactionLength = int32At(m, 139);
    d.money = int32At(m, 143);
    EXPECT_EQ(147u + productLength + serialLength + transactionLength, m.size());
    // The strings follow in the order serial, transaction ID, product, unlike the order of their
    // length fields; the product takes whatever remains.
    d.serial = m.substr(147, static_cast<size_t>(serialLength));
    d.transactionID = m.substr(147 + static_cast<size_t>(serialLength), static_cast<size_t>(transactionLength));
    d.product = m.substr(147 + static_cast<size_t>(serialLength) + static_cast<size_t>(transactionLength));
    return d;
}

std::string purchaseRecordFrame(int payType, const std::string& account, const std::string& name,
                                const std::string& orderSerial, const std::string& record)
{
    std::string s = "\x03";
    s += static_cast<char>(payType);
    s += text64(account) + text64(name);
    // Both lengths precede both strings.
    putInt32(s, static_cast<int32_t>(orderSerial.size()));
    putInt32(s, static_cast<int32_t>(record.size()));
    return s + orderSerial + record;
}

}  // namespace WireBytes

#include "WireBytes.h"

#include <openssl/evp.h>

namespace WireBytes {

void putInt32(std::string& out, int32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
    }
}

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
    std::string field = text.substr(0, 64);
    field.resize(64, '\0');
    return field;
}

std::string untilZero(const std::string& field)
{
    return field.substr(0, field.find('\0'));
}

std::string md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string loginFrame(int32_t serverID)
{
    std::string s(1, '\x01');
    putInt32(s, serverID);
    return s;
}

std::string ackFrame(int payType, int handled, const std::string& transactionID)
{
    std::string s = "\x02";
    s += static_cast<char>(payType);
    s += static_cast<char>(handled);
    putInt32(s, static_cast<int32_t>(transactionID.size()));
    return s + transactionID;
}

}  // namespace WireBytes

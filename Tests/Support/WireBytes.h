#ifndef TESTS_WIREBYTES_H
#define TESTS_WIREBYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes as a game server or a channel writes and reads them, built here
// independently of the code under test so that a fault cannot hide on both
// sides: little-endian integers, 64-byte NUL-padded text fields, and MD5 in
// lower-case hex computed by OpenSSL.
namespace WireBytes {

void putInt32(std::string& out, int32_t value);
int32_t int32At(const std::string& bytes, size_t offset);
// At most 64 bytes of text, NUL-padded to 64.
std::string text64(const std::string& text);
// A fixed text field as read: up to its first zero byte.
std::string untilZero(const std::string& field);
std::string md5Hex(const std::string& text);

// Game-server frames: a login (kind 1) and the acknowledgement of a delivered
// payment (kind 2; `handled` 1 when credited).
std::string loginFrame(int32_t serverID);
std::string ackFrame(int payType, int handled, const std::string& transactionID);

}  // namespace WireBytes

#endif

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
std::string sha1Hex(const std::string& text);
// HMAC-SHA1 of text under key, 40 lower-case hex digits.
std::string hmacSha1Hex(const std::string& text, const std::string& key);
// Standard Base64 without line breaks.
std::string base64(const std::string& bytes);
// The balance-payment channels' URL encoding: ASCII letters, digits and
// "-_.~" stay, a space becomes "+", every other byte "%XX" in upper case.
std::string urlEncode(const std::string& text);
// Base64 of the HMAC-SHA1 of text under key.
std::string hmacSha1Base64(const std::string& text, const std::string& key);

// Game-server frames: a login (kind 1) and the acknowledgement of a delivered
// payment (kind 2; `handled` 1 when credited).
std::string loginFrame(int32_t serverID);
std::string ackFrame(int payType, int handled, const std::string& transactionID);
// An order-serial request (kind 4).
std::string orderSerialFrame(int payType, const std::string& account, const std::string& name,
                             const std::string& product);
// A player's check for payments not yet delivered (kind 5).
std::string unfinishedFrame(const std::string& account, const std::string& name);
// A purchase record forwarded for a store pay type (kind 3).
std::string purchaseRecordFrame(int payType, const std::string& account, const std::string& name,
                                const std::string& orderSerial, const std::string& record);

// The purchase record a game client of the Tencent and YYB channels hands its
// game server: a JSON object with the amount, the client's session values and
// the order. The session values are marked "SECRET" where they must never be
// logged.
std::string tencentRecord(int amt, const std::string& product, const std::string& orderSerial,
                          const std::string& platform = "qq");

// A CX2COrderPurchased as read by its documented offsets; a test failure is
// recorded when its kind or length is wrong.
struct Delivery {
    int result = 0;
    int payType = 0;
    int money = 0;
    std::string account, name, product, serial, transactionID;
};
Delivery parseDelivery(const std::string& message);

}  // namespace WireBytes

#endif

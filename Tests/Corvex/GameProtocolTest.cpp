/*
 * Checks both directions of the game-server protocol. parseGameMessage must accept a frame only
 * when its byte count fits the kind named by its first byte exactly, and must read each field from
 * its fixed offset. buildOrderPurchased, buildOrderSerialAnswer and buildLoginAnswer must lay out
 * their answers byte for byte. Frames are assembled with the WireBytes helpers: text64 gives a
 * 64-byte text field and putInt32 appends a four-byte integer. Answers are read back with int32At
 * at fixed offsets, and the last test ties the encoder to the hex block kept in README.md.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GameProtocol.h"
#include "ReadmeExample.h"
#include "WireBytes.h"

namespace {

using WireBytes::ackFrame;
using WireBytes::int32At;
using WireBytes::loginFrame;
using WireBytes::putInt32;
using WireBytes::text64;

// Kind byte, pay-type byte (read back as 0x1c), the account and name fields, then the product ID's
// length as an int32 and its two bytes.
std::string orderSerialRequest()
{
    std::string s = "\x04\x1c" + text64("a") + text64("n");
    putInt32(s, 2);
    return s + "p1";
}

// The two lengths are passed apart from the texts, so a case can make them disagree with the bytes
// that follow, as the negative and wrapping cases do.
std::string checkPurchased(Engine::Int8 payType, const std::string& serial, const std::string& receipt,
                           Engine::Int32 serialLength, Engine::Int32 receiptLength)
{
    std::string s = "\x03";
    s += static_cast<char>(payType);
    s += text64("acc") + text64("role");
    putInt32(s, serialLength);
    putInt32(s, receiptLength);
    return s + serial + receipt;
}

// The whole string goes in, so a byte appended or cut off reaches the parser as a wrong total
// length.
bool parse(const std::string& s, GameMessage& m)
{
    return parseGameMessage(s.data(), static_cast<Engine::Int32>(s.size()), m);
}

TEST(GameProtocol, LengthsMustMatchTheKindExactly)
{
    const std::string ack = ackFrame(0x1c, 1, "tid");
    const std::string serial = orderSerialRequest();
    // A kind byte and two 64-byte fields make 129 bytes, the only length accepted for this kind;
    // 130 is refused below.
    std::string unfinished = "\x05" + text64("a") + text64("n");

    // In the negative case, -10 + 10 equals the 10 bytes that follow, yet the frame is refused. In
    // the wrapping case, 0x7fffffff + 0x7fffffff comes to -2 in 32 bits, and that frame is refused
    // as well.
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"login", loginFrame(7), true},
        {"login of 6 bytes", loginFrame(7) + "x", false},
        {"login of 4 bytes", loginFrame(7).substr(0, 4), false},
        {"ack", ack, true},
        {"ack shorter than its fixed part", ack.substr(0, 6), false},
        {"ack with a byte too many", ack + "x", false},
        {"purchase record", checkPurchased(28, "ser", "receipt", 3, 7), true},
        {"negative serial length", checkPurchased(28, "", "0123456789", -10, 10), false},
        {"lengths that wrap a 32-bit sum", checkPurchased(28, "", "", 0x7fffffff, 0x7fffffff), false},
        {"order serial", serial, true},
        {"unfinished orders", unfinished, true},
        {"unfinished orders of 130 bytes", unfinished + "x", false},
        {"kind 0", std::string(5, '\0'), false},
        {"kind 6", "\x06" + loginFrame(1).substr(1), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        GameMessage m;
        EXPECT_EQ(c.accepted, parse(c.bytes, m)) << c.what;
    }
}

TEST(GameProtocol, FieldsAreReadFromTheirOffsets)
{
    GameMessage m;
    ASSERT_TRUE(parse(checkPurchased(28, "ser", "receipt", 3, 7), m));
    EXPECT_EQ(PC2S_CheckPlayerOrderPurchased, m.mKind);
    EXPECT_EQ(28, m.mPayType);
    EXPECT_EQ("acc", m.mAccount);
    EXPECT_EQ("role", m.mName);
    EXPECT_EQ("ser", m.mOrderSerial);
    EXPECT_EQ("receipt", m.mReceipt);

    // A 64-byte account without a zero byte is read whole.
    std::string full(64, 'A');
    std::string s = "\x05" + full + text64("n");
    GameMessage u;
    ASSERT_TRUE(parse(s, u));
    EXPECT_EQ(full, u.mAccount);

    EXPECT_EQ(PC2S_CheckPlayerUnfinishedOrder, u.mKind);
    EXPECT_EQ("n", u.mName);

    GameMessage l;
    // A server ID of -1 is read back as given, not refused.
    ASSERT_TRUE(parse(loginFrame(-1), l));
    EXPECT_EQ(PC2S_Login, l.mKind);
    EXPECT_EQ(-1, l.mServerID);

    GameMessage a;
    ASSERT_TRUE(parse(ackFrame(28, 1, "tid"), a));
    EXPECT_EQ(PC2S_OrderPurchased, a.mKind);
    EXPECT_EQ(28, a.mPayType);
    EXPECT_EQ(1, a.mHandled);
    EXPECT_EQ("tid", a.mTransactionID);

    GameMessage o;
    ASSERT_TRUE(parse(orderSerialRequest(), o));
    EXPECT_EQ(PC2S_GetOrderSerial, o.mKind);
    EXPECT_EQ(0x1c, o.mPayType);
    EXPECT_EQ("a", o.mAccount);
    EXPECT_EQ("n", o.mName);
    EXPECT_EQ("p1", o.mProductID);
}

TEST(GameProtocol, OrderPurchasedLayout)
{
    PaySystem::Result r;
    r.mResult = PaySystem::RT_Ok;
    r.mAccount = std::string(64, 'a');
    r.mName = "role";
    r.mProductID = "pi";
    r.mOrderSerial = "ser";
    r.mTransactionID = "tran";
    r.mMoney = 600;
    // Layout traced from the checks below. Bytes 0 to 2 are 2, 1 and the pay type. Account and
    // name are 64 bytes each, at 3 and 67. The int32s at 131, 135 and 139 are the lengths of
    // product ID (2), order serial (3) and transaction ID (4), and money is at 143. From 147 come
    // serial, transaction and product, so 147 + 9 = 156.
    std::string out = buildOrderPurchased(r, static_cast<PayType>(28));
    ASSERT_EQ(156u, out.size());
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(1, out[1]);
    EXPECT_EQ(28, out[2]);
    // A 64-character account keeps 63 bytes, so the field still ends in a NUL.
    EXPECT_EQ(std::string(63, 'a') + '\0', out.substr(3, 64)) << "cut to 63 bytes";
    EXPECT_EQ(text64("role"), out.substr(67, 64));
    EXPECT_EQ(2, int32At(out, 131));
    EXPECT_EQ(3, int32At(out, 135));
    EXPECT_EQ(4, int32At(out, 139));
    EXPECT_EQ(600, int32At(out, 143));
    EXPECT_EQ("sertranpi", out.substr(147));
}

TEST(GameProtocol, OrderSerialAndLoginAnswers)
{
    PaySystem::OrderSerialResult r;
    r.mAccount = "acc";
    r.mName = "n";
    r.mProductID = "p1";
    r.mOrderSerial = "S123";
    // The account is at 2. The int32 lengths of order serial (4) and product ID (2) are at 130 and
    // 134, and "S123p1" follows from 138, so 138 + 4 + 2 = 144 bytes.
    std::string out = buildOrderSerialAnswer(r, static_cast<PayType>(3));
    ASSERT_EQ(138u + 4 + 2, out.size());
    EXPECT_EQ(3, out[0]);
    EXPECT_EQ(3, out[1]);
    EXPECT_EQ(text64("acc"), out.substr(2, 64));
    EXPECT_EQ(4, int32At(out, 130));
    EXPECT_EQ(2, int32At(out, 134));
    EXPECT_EQ("S123p1", out.substr(138));

    // A refused login is nine bytes carrying no pay-type entries; its entry count at offset 5 is
    // zero.
    std::string refused = buildLoginAnswer(2, {});
    EXPECT_EQ(std::string("\x01\x02\0\0\0\0\0\0\0", 9), refused);

    // Each entry is a pay-type byte, three int32s (name length, then the two numbers given) and
    // the name. That is 13 bytes plus the name, so the first entry runs from 9 to 22 and the
    // second starts at 23.
    std::string ok =
        buildLoginAnswer(1, {{static_cast<PayType>(3), "x", 0, 600}, {static_cast<PayType>(82), "ab", 60, 100}});
    ASSERT_EQ(9u + 13 + 1 + 13 + 2, ok.size());
    EXPECT_EQ(2, int32At(ok, 5));
    EXPECT_EQ(3, ok[9]);
    EXPECT_EQ(1, int32At(ok, 10));
    EXPECT_EQ(0, int32At(ok, 14));
    EXPECT_EQ(600, int32At(ok, 18));
    EXPECT_EQ('x', ok[22]);
    EXPECT_EQ(82, ok[23]);
    EXPECT_EQ(2, int32At(ok, 24));
    EXPECT_EQ(60, int32At(ok, 28));
    EXPECT_EQ(100, int32At(ok, 32));
    EXPECT_EQ("ab", ok.substr(36));
}

// The worked example of README.md is what the encoder writes for this payment.
TEST(GameProtocol, ReadmeExampleOfAPushedPaymentIsWhatTheServerSends)
{
    PaySystem::Result r;
    r.mResult = PaySystem::RT_Ok;
    r.mServerID = 3;
    r.mAccount = "acc";
    r.mName = "role";
    r.mProductID = "gold_60";
    r.mOrderSerial = "2544b05e8ff81311f1be0a02fc00000001";
    r.mTransactionID = "1700000000:2544b05e8ff81311f1be0a02fc00000001:SN-1:600";
    r.mMoney = 600;
    // hexBlock finds the block by its title; an absent block fails the test instead of comparing
    // against nothing.
    std::optional<std::string> documented = ReadmeExample::hexBlock("pushed payment");
    ASSERT_TRUE(documented.has_value());
    EXPECT_EQ(ReadmeExample::hexLines(buildOrderPurchased(r, PT_Oppo)), ReadmeExample::hexLines(*documented));
}

}  // namespace

// The channels that protect their notifications with RSA: PP, i4 and iTools
// encrypt with their private key (and iTools signs too), HM signs in the IApp
// manner. Each handler is driven with notifications made here with keys of
// our own, the way the channel makes them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "CaptureStdout.h"
#include "ChannelNotification.h"
#include "IAppRsa.h"
#include "IAppRsaForTest.h"
#include "PaySystemHandler.h"
#include "TestKeys.h"
#include "TextbookRsaKey.h"
#include "WireBytes.h"

namespace {

using ChannelNotification::Params;
using TextbookRsaKey::base64;

// The key is freed with EVP_PKEY_free when the pointer goes.
typedef std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> KeyPtr;

KeyPtr loadKey(TestKeys::KeyId id)
{
    // Length -1 makes the memory BIO read the PEM text up to its terminating NUL. A PEM that does
    // not parse gives a null KeyPtr.
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(TestKeys::privatePem(id), -1), BIO_free);
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
}

// What the channel does with its private key: PKCS#1 v1.5 type 1 blocks of at
// most the key size less 11 bytes, each encrypted on its own.
std::string privateEncrypt(EVP_PKEY* key, const std::string& data)
{
    // EVP_PKEY_sign with PKCS#1 padding and no digest set works on the bytes as given, which is
    // the private-key encryption the channel performs.
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        throw std::runtime_error("no signing context");
    }
    // A 128-byte key gives blocks of 117 bytes. 250 bytes of data become blocks of 117, 117 and
    // 16, and 3 times 128 gives 384 output bytes. Empty data gives empty output.
    const size_t blockSize = static_cast<size_t>(EVP_PKEY_get_size(key)) - 11;
    std::string out;
    for (size_t at = 0; at < data.size(); at += blockSize) {
        const std::string block = data.substr(at, blockSize);
        // The buffer and length are set up again for each block, because EVP_PKEY_sign writes the
        // actual length back into length.
        std::vector<unsigned char> cipher(static_cast<size_t>(EVP_PKEY_get_size(key)));
        size_t length = cipher.size();
        if (EVP_PKEY_sign(context.get(), cipher.data(), &length, reinterpret_cast<const unsigned char*>(block.data()),
                          block.size()) != 1) {
            throw std::runtime_error("private encryption fails");
        }
        out.append(reinterpret_cast<const char*>(cipher.data()), length);
    }
    return out;
}

std::string privateEncrypt(TestKeys::KeyId id, const std::string& data)
{
    return privateEncrypt(loadKey(id).get(), data);
}

// The key text handlers are configured with is Base64 of TestKeys::publicKeyInfoDer, for
// TK_Rsa1024 unless another key is named.
std::string publicKeyText(TestKeys::KeyId id = TestKeys::TK_Rsa1024)
{
    return base64(TestKeys::publicKeyInfoDer(id));
}

std::string compactJson(const Json::Value& value)
{
    // Empty indentation writes the JSON on one line, the form in which the data is encrypted and
    // signed.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::unique_ptr<PaySystemHandler> createHandler(const char* name, const Json::Value& section)
{
    // The result is null when the factory has no handler of that name, and startup is then
    // skipped. Otherwise startup gets a copy of the section with its output captured, and its
    // return value is not checked here.
    std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(name));
    if (handler) {
        Json::Value options = section;
        CaptureStdout quiet;
        handler->startup(false, options);
    }
    return handler;
}

// accepted is what handleRequest returned, compared in expectNoCredit with whether the
// notification is answered as received. log is the stdout captured during the call.
struct Outcome {
    bool accepted = false;
    PaySystem::Result result;
    std::string log;
};

Outcome handle(PaySystemHandler& handler, const Params& params)
{
    // The params become an HttpRequest. The handler gets null as its first argument and fills
    // outcome.result in place.
    std::unique_ptr<Engine::HTTP::HttpRequest> request = ChannelNotification::parse(params);
    Outcome outcome;
    CaptureStdout capture;
    outcome.accepted = handler.handleRequest(nullptr, request.get(), &outcome.result);
    // A line of our own, so that taking the output need not wait for one.
    std::printf("end of notification\n");
    outcome.log = capture.take();
    return outcome;
}

// The texts of the log lines of one tag, each as "LOG text" or "ERROR text".
std::vector<std::string> linesOf(const std::string& log, const std::string& tag)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A line containing '][ LOG ][Handler_PP] text' gives 'LOG text' for the tag Handler_PP;
        // lines of other tags or levels are dropped.
        const struct {
            const char* marker;
            const char* level;
        } levels[] = {{"][ LOG ][", "LOG "}, {"][ERROR][", "ERROR "}};
        for (const auto& level : levels) {
            const std::string marker = level.marker + tag + "] ";
            size_t at = line.find(marker);
            if (at != std::string::npos) {
                lines.push_back(level.level + line.substr(at + marker.size()));
            }
        }
        // A last line with no newline is still read before the loop ends.
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

void expectCredit(const Outcome& outcome, const std::string& orderSerial, const std::string& transactionID, int money)
{
    ASSERT_TRUE(outcome.accepted) << outcome.log;
    // Every credit checked here has quantity 1 and no product ID, and its purchase date must lie
    // within 5 s of now.
    EXPECT_EQ(PaySystem::RT_Ok, outcome.result.mResult);
    EXPECT_EQ(orderSerial, outcome.result.mOrderSerial);
    EXPECT_EQ(transactionID, outcome.result.mTransactionID);
    EXPECT_EQ(money, outcome.result.mMoney);
    EXPECT_EQ(1, outcome.result.mQuantity);
    EXPECT_EQ("", outcome.result.mProductID);
    EXPECT_LE(std::abs(static_cast<long>(time(nullptr)) - outcome.result.mPurchaseDate), 5L);
}

// A notification that credits nothing: whether it is answered as received,
// and the one line the channel logs for it ("" for none).
void expectNoCredit(const Outcome& outcome, bool answeredAsReceived, const std::string& tag, const std::string& line,
                    const std::string& what = "")
{
    EXPECT_EQ(answeredAsReceived, outcome.accepted) << what;
    // Whatever the reply, a refusal never carries RT_Ok or money. The log must hold exactly the
    // given line under the tag, or no such line when the given line is empty.
    EXPECT_NE(PaySystem::RT_Ok, outcome.result.mResult) << what;
    EXPECT_EQ(0, outcome.result.mMoney) << what;
    EXPECT_EQ(line.empty() ? std::vector<std::string>() : std::vector<std::string>{line}, linesOf(outcome.log, tag))
        << what << "\n"
        << outcome.log;
}

// ---------------------------------------------------------------- PP

class PP : public ::testing::Test {
protected:
    PP()
    {
        // The handler is configured with AppID 77 and the TK_Rsa1024 public key.
        Json::Value section;
        section["PubKey"] = publicKeyText();
        section["AppID"] = "77";
        handler = createHandler("PT_PP", section);
    }

    static Params notification(const Json::Value& data, const std::string& status = "0")
    {
        // The plain parameters are not signed. sign is Base64 of the privately encrypted JSON
        // data, which the handler holds against them.
        return {{"order_id", "PP-9"}, {"billno", "B1"},
                {"account", "acc"},   {"amount", "6"},
                {"status", status},   {"app_id", "77"},
                {"uuid", "u-1"},      {"roleid", "r1"},
                {"zone", "1"},        {"sign", base64(privateEncrypt(TestKeys::TK_Rsa1024, compactJson(data)))}};
    }

    static Json::Value order()
    {
        // The data repeats billno, amount and app_id as strings; order_id is absent unless a case
        // adds it.
        Json::Value data;
        data["billno"] = "B1";
        data["amount"] = "6";
        data["app_id"] = "77";
        return data;
    }

    std::unique_ptr<PaySystemHandler> handler;
};

TEST_F(PP, CreditsDataThatRepeatsTheParameters)
{
    ASSERT_NE(nullptr, handler);
    Outcome outcome = handle(*handler, notification(order()));
    // Amount 6 is credited as 600. In '1:B1::600' the field for the data's order_id is empty.
    expectCredit(outcome, "B1", "1:B1::600", 600);
    EXPECT_EQ("success", handler->genResponseString(true));
    EXPECT_EQ("fail", handler->genResponseString(false));

    // The channel's order ID enters the transaction ID only as signed.
    Json::Value withOrder = order();
    withOrder["order_id"] = "PP-9";
    // With order_id in the encrypted data, that field is filled, even though the plain parameters
    // carried PP-9 all along.
    expectCredit(handle(*handler, notification(withOrder)), "B1", "1:B1:PP-9:600", 600);
}

TEST_F(PP, RefusesDataThatDoesNotMatch)
{
    ASSERT_NE(nullptr, handler);
    Json::Value numberAmount = order();
    // The number 6 in the data no longer matches the parameter's text '6'.
    numberAmount["amount"] = 6;
    Json::Value otherApp = order();
    otherApp["app_id"] = "78";
    Params tamperedAmount = notification(order());
    // The parameter amount is raised to 60 against a 6 in the encrypted data.
    tamperedAmount["amount"] = "60";
    Params otherAppBoth = notification(otherApp);
    // app_id 78 agrees between data and parameters, but not with the configured AppID 77.
    otherAppBoth["app_id"] = "78";

    const Params refused[] = {notification(numberAmount), tamperedAmount, otherAppBoth};
    for (const Params& params : refused) {
        Outcome outcome = handle(*handler, params);
        // These mismatches give RT_NotPurchased and log nothing under Handler_PP.
        expectNoCredit(outcome, false, "Handler_PP", "");
        EXPECT_EQ(PaySystem::RT_NotPurchased, outcome.result.mResult);
    }

    // Encrypted with another key, or not encrypted at all: nothing decrypts.
    Params otherKey = notification(order());
    otherKey["sign"] = base64(privateEncrypt(TestKeys::TK_Rsa2048, compactJson(order())));
    Params plain = notification(order());
    // plain is Base64 JSON with no encryption at all.
    plain["sign"] = base64(compactJson(order()));
    for (const Params& params : {otherKey, plain}) {
        Outcome outcome = handle(*handler, params);
        // Both end as data that cannot be parsed once decrypted.
        expectNoCredit(outcome, false, "Handler_PP", "ERROR Pay verfiy error: pasing response json data failed.");
    }
}

TEST_F(PP, TheUnsignedStatusDoesNotDecideTheCredit)
{
    ASSERT_NE(nullptr, handler);
    // PP does not sign "status": whatever it says, data that matches is
    // credited, and nothing is logged about it.
    const char* const statuses[] = {"0", "1", "", "paid", "-1"};
    // An empty, textual or negative status is credited exactly as '0' is.
    for (const char* status : statuses) {
        Outcome outcome = handle(*handler, notification(order(), status));
        expectCredit(outcome, "B1", "1:B1::600", 600);
        EXPECT_EQ(std::vector<std::string>(), linesOf(outcome.log, "Handler_PP")) << status;
    }
}

// ---------------------------------------------------------------- i4

class I4 : public ::testing::Test {
protected:
    I4()
    {
        Json::Value section;
        section["PubKey"] = publicKeyText();
        section["AppID"] = "i4app";
        section["AppKey"] = true;
        handler = createHandler("PT_i4", section);
    }

    // The channel's sign: the encrypted text in Base64, broken into lines of 64.
    static std::string signOf(const std::string& text, TestKeys::KeyId id = TestKeys::TK_Rsa1024)
    {
        // A 128-byte cipher is 172 Base64 characters, which gives lines of 64, 64 and 44
        // characters, each ending in a newline.
        const std::string flat = base64(privateEncrypt(id, text));
        std::string lines;
        for (size_t at = 0; at < flat.size(); at += 64) {
            lines += flat.substr(at, 64) + "\n";
        }
        return lines;
    }

    static Params notification(const std::string& amount, const std::string& status, const std::string& signedText)
    {
        // The refusal cases below show that the decrypted pairs and the request's other parameters
        // must match one to one, with equal values.
        return {{"order_id", "I4-1"},
                {"billno", "B7"},
                {"amount", amount},
                {"status", status},
                {"sign", signOf(signedText)}};
    }

    static std::string pairs(const std::string& amount, const std::string& status)
    {
        return "status=" + status + "&amount=" + amount + "&order_id=I4-1&billno=B7";
    }

    std::unique_ptr<PaySystemHandler> handler;
};

TEST_F(I4, CreditsAmountsAsExactDecimals)
{
    ASSERT_NE(nullptr, handler);
    struct Case {
        const char* amount;
        int money;
    } cases[] = {{"0.29", 29}, {"2.3", 230}, {"1", 100}, {"19.99", 1999}};
    for (const Case& c : cases) {
        Outcome outcome = handle(*handler, notification(c.amount, "0", pairs(c.amount, "0")));
        expectCredit(outcome, "B7", std::string("I4-1:B7:") + c.amount, c.money);
        // The notifications name no game server, so mServerID stays -1.
        EXPECT_EQ(-1, outcome.result.mServerID);
    }
    EXPECT_EQ("success", handler->genResponseString(true));
    EXPECT_EQ("failure", handler->genResponseString(false));

    // An amount with no number is refused, never credited as 0.
    for (const char* amount : {"", "abc"}) {
        // These amounts are refused even though the decrypted pairs repeat them exactly.
        expectNoCredit(handle(*handler, notification(amount, "0", pairs(amount, "0"))), false, "Handler_i4",
                       std::string("ERROR The amount is refused (no number): ") + amount, amount);
    }
}

TEST_F(I4, RefusesTextThatDoesNotRepeatEveryParameter)
{
    ASSERT_NE(nullptr, handler);
    // Each case spoils a valid notification in one way and expects exactly one error line under
    // Handler_i4.
    struct Case {
        const char* what;
        Params params;
        const char* line;
    } cases[] = {
        {"a pair missing", notification("1", "0", "status=0&amount=1&order_id=I4-1"), "ERROR data verify failed."},
        {"amount raised", notification("100", "0", pairs("1", "0")), "ERROR data verify failed."},
        // A signed pair whose parameter was left out of the request: its
        // value would no longer be the signed one.
        {"amount left out",
         {{"order_id", "I4-1"}, {"billno", "B7"}, {"status", "0"}, {"sign", signOf(pairs("1", "0"))}},
         "ERROR data verify failed."},
        {"a parameter signed twice instead of another",
         notification("1", "0", "status=0&amount=1&amount=1&order_id=I4-1"), "ERROR data verify failed."},
        {"an empty pair for a parameter the request lacks",
         notification("1", "0", "status=0&amount=1&order_id=I4-1&coupon="), "ERROR data verify failed."},
        {"another key",
         {{"order_id", "I4-1"},
          {"billno", "B7"},
          {"amount", "1"},
          {"status", "0"},
          {"sign", signOf(pairs("1", "0"), TestKeys::TK_Rsa2048)}},
         "ERROR Pay verfiy error: decode response data failed."},
    };
    for (const Case& c : cases) {
        Outcome outcome = handle(*handler, c.params);
        expectNoCredit(outcome, false, "Handler_i4", c.line, c.what);
    }
}

TEST_F(I4, AnUnpaidStatusIsAnsweredSuccessAndNotCredited)
{
    ASSERT_NE(nullptr, handler);
    // Status 1 under a valid sign is accepted, so it is answered as received, yet it gives
    // RT_NotPurchased and the line 'Pay failed.'.
    Outcome outcome = handle(*handler, notification("1", "1", pairs("1", "1")));
    expectNoCredit(outcome, true, "Handler_i4", "ERROR Pay failed.");
    EXPECT_EQ(PaySystem::RT_NotPurchased, outcome.result.mResult);
}

// ---------------------------------------------------------------- iTools

class ITools : public ::testing::Test {
protected:
    // Only PubKey is set in the section.
    static std::unique_ptr<PaySystemHandler> create(const std::string& key)
    {
        Json::Value section;
        section["PubKey"] = key;
        return createHandler("PT_iTools", section);
    }

    // All values are strings; a result other than 'success' is not a payment.
    static Json::Value order(const std::string& result = "success")
    {
        Json::Value data;
        data["order_id_com"] = "S1";
        data["user_id"] = "u9";
        data["amount"] = "6";
        data["order_id"] = "IT-1";
        data["result"] = result;
        return data;
    }

    static Params notification(const std::string& data, const std::string& signedData)
    {
        // notify_data is the privately encrypted JSON, and sign is a SHA-1 signature over
        // signedData, which a case may make differ from the data.
        return {{"notify_data", base64(privateEncrypt(TestKeys::TK_Rsa1024, data))},
                {"sign", base64(TestKeys::signSha1(TestKeys::TK_Rsa1024, signedData))}};
    }
};

TEST_F(ITools, CreditsDataThatIsEncryptedAndSigned)
{
    std::unique_ptr<PaySystemHandler> handler = create(publicKeyText());
    ASSERT_NE(nullptr, handler);
    // The key is read in memory: nothing is written beside the program.
    EXPECT_NE(0, access("tmpKey", F_OK));
    const std::string data = compactJson(order());
    // 'IT-1:S1:6' joins order_id, order_id_com and amount, and the 6 is credited as 600.
    expectCredit(handle(*handler, notification(data, data)), "S1", "IT-1:S1:6", 600);
    EXPECT_EQ("success", handler->genResponseString(true));
    EXPECT_EQ("fail", handler->genResponseString(false));
}

TEST_F(ITools, AKeyTextThatFillsItsLastLineIsRead)
{
    // A 1256-bit key gives a DER key of 192 bytes: 256 Base64 characters,
    // four whole lines of 64.
    KeyPtr key(EVP_RSA_gen(1256), EVP_PKEY_free);
    ASSERT_NE(nullptr, key);
    unsigned char* der = nullptr;
    const int derLength = i2d_PUBKEY(key.get(), &der);
    ASSERT_GT(derLength, 0);
    const std::string keyText = base64(std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(derLength)));
    OPENSSL_free(der);
    // The premise is checked here: the Base64 key text must end exactly on a full 64-character
    // line.
    ASSERT_EQ(0u, keyText.size() % 64);

    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const std::string data = compactJson(order());
    std::vector<unsigned char> signature(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
    size_t signatureLength = signature.size();
    // The SHA-1 signature over the same JSON is made with this generated key, not with TK_Rsa1024.
    ASSERT_EQ(1, EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key.get()));
    ASSERT_EQ(1, EVP_DigestSign(context.get(), signature.data(), &signatureLength,
                                reinterpret_cast<const unsigned char*>(data.data()), data.size()));

    std::unique_ptr<PaySystemHandler> handler = create(keyText);
    ASSERT_NE(nullptr, handler);
    const Params params = {
        {"notify_data", base64(privateEncrypt(key.get(), data))},
        {"sign", base64(std::string(reinterpret_cast<const char*>(signature.data()), signatureLength))}};
    expectCredit(handle(*handler, params), "S1", "IT-1:S1:6", 600);
}

TEST_F(ITools, RefusesASignatureOfOtherDataOrUnderAnUnreadableKey)
{
    const std::string data = compactJson(order());
    std::unique_ptr<PaySystemHandler> handler = create(publicKeyText());
    // Replacing the first four Base64 characters changes the start of the DER encoding, so the
    // text no longer reads as a key; the factory still gives a handler.
    std::unique_ptr<PaySystemHandler> brokenKey = create("AAAA" + publicKeyText().substr(4));
    ASSERT_NE(nullptr, handler);
    ASSERT_NE(nullptr, brokenKey);
    EXPECT_NE(0, access("tmpKey", F_OK));

    // The signature covers the 'fail' data, while the encrypted data says success.
    Outcome otherData = handle(*handler, notification(data, compactJson(order("fail"))));
    Outcome unreadable = handle(*brokenKey, notification(data, data));
    for (const Outcome& outcome : {otherData, unreadable}) {
        // Both are refused as unaccepted, with the same log line.
        expectNoCredit(outcome, false, "Handler_iTools", "ERROR Sign check failed.");
    }
}

TEST_F(ITools, AnUnpaidResultIsRefusedAndLogged)
{
    std::unique_ptr<PaySystemHandler> handler = create(publicKeyText());
    ASSERT_NE(nullptr, handler);
    const std::string data = compactJson(order("fail"));
    Outcome outcome = handle(*handler, notification(data, data));
    expectNoCredit(outcome, false, "Handler_iTools",
                   "LOG Order S1 not credited: the channel reports result fail, not a payment.");
    EXPECT_EQ(PaySystem::RT_NotPurchased, outcome.result.mResult);
}

// ---------------------------------------------------------------- HM

class HM : public ::testing::Test {
protected:
    HM()
    {
        Json::Value section;
        // A TextbookRsaKey is made for each test, and its text is the AppKey the handler verifies
        // with.
        section["AppKey"] = TextbookRsaKey::keyText(key);
        section["AppID"] = "hm-app";
        handler = createHandler("PT_HM", section);
    }

    static std::string transdata(const std::string& result, const std::string& money = "600")
    {
        // money, count, result and paytype are JSON numbers. money is pasted in raw, so '"600"'
        // turns money into a string.
        return "{\"exorderno\":\"E1\",\"transid\":\"T1\",\"appid\":\"hm-app\",\"transtime\":\"2026-12-14 10:00:00\","
               "\"money\":" +
               money + ",\"count\":2,\"result\":" + result + ",\"paytype\":5}";
    }

    Params notification(const std::string& data, const std::string& signedData)
    {
        // sign is the TextbookRsaKey signature over md5Hex(signedData).
        return {{"transdata", data}, {"sign", sign(WireBytes::md5Hex(signedData))}};
    }

    std::string sign(const std::string& text) const { return TextbookRsaKey::sign(key, text); }

    TextbookRsaKey::Key key = TextbookRsaKey::make();
    std::unique_ptr<PaySystemHandler> handler;
};

TEST_F(HM, CreditsMoneyTimesCountUnderAValidSignature)
{
    ASSERT_NE(nullptr, handler);
    const std::string data = transdata("0");
    // Money 600 times count 2 gives 1200. The transaction ID joins transid, exorderno, money,
    // count, paytype and transtime.
    expectCredit(handle(*handler, notification(data, data)), "E1", "T1:E1:600:2:5:2026-12-14 10:00:00", 1200);
    EXPECT_EQ("SUCCESS", handler->genResponseString(true));
    EXPECT_EQ("FAILURE", handler->genResponseString(false));
}

TEST_F(HM, RefusesTamperedOrMalformedData)
{
    ASSERT_NE(nullptr, handler);
    // Raised money fails the signature check, and money as text or data that is not JSON fails
    // parsing. Result 1 parses and verifies, but is logged as no payment.
    struct Case {
        const char* what;
        Params params;
        const char* line;
    } cases[] = {
        {"money raised after signing", notification(transdata("0", "6000"), transdata("0")),
         "ERROR Sign check failed."},
        {"money as text", notification(transdata("0", "\"600\""), transdata("0", "\"600\"")),
         "ERROR Pay verfiy error: pasing response json data failed."},
        {"not JSON", notification("money=600", "money=600"),
         "ERROR Pay verfiy error: pasing response json data failed."},
        {"result 1", notification(transdata("1"), transdata("1")),
         "LOG Order E1 not credited: the channel reports result 1, not a payment."},
    };
    for (const Case& c : cases) {
        Outcome outcome = handle(*handler, c.params);
        expectNoCredit(outcome, false, "Handler_HM", c.line, c.what);
    }
}

TEST_F(HM, ALongSignatureMadeWithoutTheKeyIsRefusedAfterABlock)
{
    ASSERT_NE(nullptr, handler);
    const std::string data = transdata("0");
    // A form body of 1 MiB, "sign=1+1+1...", decodes to 524,287 blocks of
    // value 1; and blocks of a real signature over other data.
    std::string ones;
    // '1' followed by 524,286 copies of ' 1' gives 524,287 blocks in 1,048,573 characters.
    for (size_t i = 0; i < 524287; ++i) {
        ones += i == 0 ? "1" : " 1";
    }
    std::string others;
    // 10,000 genuine signatures over other data, joined into one sign.
    for (int i = 0; i < 10000; ++i) {
        others += sign(WireBytes::md5Hex("other data"));
    }
    for (const std::string& signature : {ones, others}) {
        const Engine::UInt64 before = TestSeam::iAppBlocksDecrypted();
        Outcome outcome = handle(*handler, {{"transdata", data}, {"sign", signature}});
        expectNoCredit(outcome, false, "Handler_HM", "ERROR Sign check failed.");
        // However many blocks the sign holds, at most one may be decrypted before it is refused.
        EXPECT_LE(TestSeam::iAppBlocksDecrypted() - before, 1u) << signature.substr(0, 40);
    }
    // The real signature takes its three blocks.
    const Engine::UInt64 before = TestSeam::iAppBlocksDecrypted();
    expectCredit(handle(*handler, notification(data, data)), "E1", "T1:E1:600:2:5:2026-12-14 10:00:00", 1200);
    EXPECT_EQ(3u, TestSeam::iAppBlocksDecrypted() - before);
}

// ---------------------------------------------------------------- what a refusal names

// A refused notification credits nothing, yet the log line of its outcome
// names what it said: the order serial, the transaction ID a payment would be
// stored under, the game server where the notification names one, and the
// money. One row for each channel that reads its own notification; what only
// decryption reveals stays empty when the data does not decrypt.
TEST(OwnProtocolChannels, ARefusedNotificationNamesWhatItSaid)
{
    // A fresh key is made here, and the HM case's sign '0123abcd' was not made with it.
    const std::string hmKey = TextbookRsaKey::keyText(TextbookRsaKey::make());
    const std::string hmData = "{\"exorderno\":\"E1\",\"transid\":\"T1\",\"appid\":\"hm-app\","
                               "\"transtime\":\"2026-12-14 10:00:00\",\"money\":600,\"count\":2,\"result\":0,"
                               "\"paytype\":5}";
    const std::string iToolsData = "{\"amount\":\"6\",\"order_id\":\"IT-1\",\"order_id_com\":\"S1\","
                                   "\"result\":\"success\",\"user_id\":\"u9\"}";
    // 128 bytes of 'x' in Base64 give a sign of plausible length that yields no readable data
    // under the test key.
    const std::string garbled = base64(std::string(128, 'x'));
    const struct {
        const char* name;
        std::string section;  // JSON
        Params params;
        std::string orderSerial, transactionID;
        // server and money are what mReceived must show; money is what a payment would have been
        // credited, e.g. 6 becomes 600 and 600 times 2 gives 1200.
        int server, money;
    } cases[] = {
        {"PT_PP",
         "{\"AppID\": \"77\", \"PubKey\": \"" + publicKeyText() + "\"}",
         {{"order_id", "PP-9"}, {"billno", "B1"}, {"amount", "6"}, {"app_id", "77"}, {"sign", garbled}},
         "B1",
         "",  // the order ID is in the data that does not decrypt
         0,
         600},
        {"PT_i4",
         "{\"PubKey\": \"" + publicKeyText() + "\"}",
         {{"order_id", "I4-1"}, {"billno", "B7"}, {"amount", "6"}, {"status", "0"}, {"sign", garbled}},
         "B7",
         "I4-1:B7:6",
         0,
         600},
        {"PT_iTools",
         "{\"PubKey\": \"" + publicKeyText() + "\"}",
         {{"notify_data", base64(privateEncrypt(TestKeys::TK_Rsa1024, iToolsData))}, {"sign", garbled}},
         "S1",
         "IT-1:S1:6",
         0,
         600},
        {"PT_HM",
         "{\"AppID\": \"hm-app\", \"AppKey\": \"" + hmKey + "\"}",
         {{"transdata", hmData}, {"sign", "0123abcd"}},
         "E1",
         "T1:E1:600:2:5:2026-12-14 10:00:00",
         0,
         1200},
        {"PT_Tovrel",
         "{\"PublicKey\": \"pub\", \"PrivateKey\": \"priv\"}",
         {{"ts", "1700000000"},
          {"user_id", "u1"},
          {"sid", "4"},
          {"number", "30"},
          {"amount", "30"},
          {"role_id", "r1"},
          {"pay_ref", "ref"},
          {"product_id", "gold"},
          {"sig", "00"},
          {"order_id", "TV-1"}},
         "",  // the order serial is ours to make
         "TV-1:u1:4:30:30",
         4,
         30},
        // Its notification carries no signature; a status that is not paid.
        {"PT_91",
         "{\"91_AppID\": \"app\", \"91_AppKey\": \"key\", \"VerifyUrl\": \"http://127.0.0.1:9/never\"}",
         {{"CooOrderSerial", "S91"}, {"Note", "3"}, {"Uin", "u"}, {"PayStatus", "0"}},
         "S91",
         "",  // read from the order query, which a refusal never makes
         3,
         0},
    };
    // Each handler is built from its JSON section. mResult need only not be RT_Ok, while every
    // mReceived field is compared. The PT_Tovrel amount is taken as it stands (30 gives 30), and
    // PT_91 takes server 3 from Note.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PaySystemHandler> handler = createHandler(c.name, ChannelNotification::sectionOf(c.section));
        ASSERT_NE(nullptr, handler);
        const Outcome outcome = handle(*handler, c.params);
        EXPECT_NE(PaySystem::RT_Ok, outcome.result.mResult) << outcome.log;
        EXPECT_EQ(c.orderSerial, outcome.result.mReceived.mOrderSerial);
        EXPECT_EQ(c.transactionID, outcome.result.mReceived.mTransactionID);
        EXPECT_EQ(c.server, outcome.result.mReceived.mServerID);
        EXPECT_EQ(c.money, outcome.result.mReceived.mMoney);
    }
}

// ---------------------------------------------------------------- all four

TEST(RsaChannels, AnEmptyKeyRefusesEveryNotificationAndSaysSoAtStartUp)
{
    // The four RSA channels are each started with an empty section.
    const char* const names[] = {"PT_PP", "PT_i4", "PT_iTools", "PT_HM"};
    for (const char* name : names) {
        std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(name));
        ASSERT_NE(nullptr, handler) << name;
        Json::Value section(Json::objectValue);
        CaptureStdout capture;
        // startup returns false, and its output names the consequence.
        EXPECT_FALSE(handler->startup(false, section)) << name;
        EXPECT_NE(std::string::npos, capture.take().find("every notification of this channel will be refused")) << name;
        // Even then, the handler reports needPay false and needCreateOrderSerial true.
        EXPECT_FALSE(handler->needPay());
        EXPECT_TRUE(handler->needCreateOrderSerial());
    }
}

TEST(RsaChannels, SettingsOfTheWrongTypeFailTheStartUp)
{
    const char* const names[] = {"PT_PP", "PT_i4", "PT_iTools", "PT_HM"};
    for (const char* name : names) {
        std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(name));
        ASSERT_NE(nullptr, handler) << name;
        Json::Value section(Json::objectValue);
        // AppID is given as a number where text is expected. All four handlers throw, even
        // PT_iTools, which the tests above configure with PubKey alone.
        section["AppID"] = 77;
        EXPECT_THROW(handler->startup(false, section), std::runtime_error) << name;
    }
}

}  // namespace

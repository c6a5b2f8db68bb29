// The channels that protect their notifications with RSA, and the readers
// under them: the IApp key text (two layers of Base64 around a decimal
// exponent and modulus), the decimal-to-hex key reader, the textbook-RSA
// signature decoder, and the handlers of HM (IApp signature over its JSON),
// PP (JSON encrypted with the channel's private key beside plain
// parameters), i4 (its own parameters encrypted) and iTools (JSON encrypted
// and signed with RSA-SHA1). The handlers are the real ones, made by the
// factory with the tests' keys; this harness plays the channel and encrypts
// or signs what it sends with the private halves, then sends it as is, with
// fuzzed bytes in its place, or changed after signing. Checked:
// - the readers give what OpenSSL's big numbers and Base64 give, and the
//   decoder gives back any text the channel side signed;
// - nothing is credited that the channel's key did not vouch for: fuzzed
//   signatures and data changed after signing are refused, and a credit's
//   fields are the ones the channel encrypted;
// - a well-formed notification signed right is credited with its exact
//   amount and order serial, and the same again when it comes twice.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "Corvex/ChannelSide.h"
#include "FuzzCheck.h"
#include "HTTP/HttpRequest.h"
#include "IAppRsa.h"
#include "JsonWriter.h"
#include "PaySystemHandler.h"
#include "TestKeys.h"
#include "TextbookRsaKey.h"

namespace {

typedef std::map<std::string, std::string> Params;

const char* const kPPAppID = "fuzz-pp";
// PKCS#1 v1.5 takes 11 bytes of each 128-byte block of the 1024-bit key.
const size_t kPlainBlock = 117;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// The channel's side: its private key, and the handlers holding its public key.
struct Channels {
    std::unique_ptr<EVP_PKEY, PkeyFree> privateKey;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> encryptor;
    TextbookRsaKey::Key iapp;
    std::unique_ptr<PaySystemHandler> hm, pp, i4, iTools;
};

std::unique_ptr<PaySystemHandler> makeHandler(const char* payType, const Json::Value& options)
{
    std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(payType));
    Json::Value settings = options;
    if (!handler || !handler->startup(false, settings)) {
        std::fprintf(stderr, "%s does not start\n", payType);
        std::abort();
    }
    return handler;
}

Channels& channels()
{
    static Channels made = [] {
        Channels c;
        const char* pem = TestKeys::privatePem(TestKeys::TK_Rsa1024);
        std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem, -1), BIO_free);
        c.privateKey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        c.encryptor.reset(c.privateKey ? EVP_PKEY_CTX_new(c.privateKey.get(), nullptr) : nullptr);
        if (!c.encryptor || EVP_PKEY_sign_init(c.encryptor.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(c.encryptor.get(), RSA_PKCS1_PADDING) != 1) {
            std::fprintf(stderr, "the channel key does not load\n");
            std::abort();
        }
        c.iapp = TextbookRsaKey::make();

        Json::Value rsa(Json::objectValue);
        rsa["PubKey"] = TextbookRsaKey::base64(TestKeys::publicKeyInfoDer(TestKeys::TK_Rsa1024));
        Json::Value pp = rsa;
        pp["AppID"] = kPPAppID;
        Json::Value hm(Json::objectValue);
        hm["AppKey"] = TextbookRsaKey::keyText(c.iapp);
        c.hm = makeHandler("PT_HM", hm);
        c.pp = makeHandler("PT_PP", pp);
        c.i4 = makeHandler("PT_i4", rsa);
        c.iTools = makeHandler("PT_iTools", rsa);
        return c;
    }();
    return made;
}

// What the channel sends: data encrypted with its private key in blocks of
// 117 bytes (PKCS#1 v1.5, block type 1), in Base64.
std::string encryptAsChannel(const std::string& data)
{
    std::string cipher;
    unsigned char block[512];
    for (size_t at = 0; at < data.size(); at += kPlainBlock) {
        const size_t piece = std::min(kPlainBlock, data.size() - at);
        size_t length = sizeof(block);
        if (EVP_PKEY_sign(channels().encryptor.get(), block, &length,
                          reinterpret_cast<const unsigned char*>(data.data() + at), piece) != 1) {
            std::abort();
        }
        cipher.append(reinterpret_cast<const char*>(block), length);
    }
    return TextbookRsaKey::base64(cipher);
}

// The IApp channel's signature of text, made by our own encrypting half
// under the key's public exponent.
std::string iappSign(const TextbookRsaKey::Key& key, const std::string& text)
{
    Engine::Int32 length = 0;
    std::unique_ptr<char[]> signature = gIAppEncRSA(&length, text.data(), static_cast<Engine::Int32>(text.size()),
                                                    key.publicExponent.c_str(), key.modulus.c_str());
    return std::string(signature.get(), static_cast<size_t>(length));
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The channel's RSA-SHA1 signature (PKCS#1 v1.5) of data.
std::string signAsChannel(const std::string& data)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    unsigned char signature[512];
    size_t length = sizeof(signature);
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, channels().privateKey.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, bytes, data.size()) != 1) {
        std::abort();
    }
    return std::string(reinterpret_cast<const char*>(signature), length);
}

std::string upToNul(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

std::string withoutTrailingSpaces(std::string text)
{
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

bool holdsAny(const std::string& text, const char* bytes)
{
    return text.find_first_of(bytes) != std::string::npos;
}

using ChannelSide::AmountCase;

struct Outcome {
    bool accepted = false;
    bool credited = false;
    PaySystem::Result result;
};

Outcome sendOnce(PaySystemHandler& handler, Engine::HTTP::HttpRequest& request)
{
    Outcome outcome;
    outcome.accepted = handler.handleRequest(nullptr, &request, &outcome.result);
    outcome.credited = outcome.result.mResult == PaySystem::RT_Ok;
    return outcome;
}

// Sends the parameters as a notification; a credit must come out the same
// when the channel sends it again, within the transaction ID's size.
Outcome send(PaySystemHandler& handler, const Params& params)
{
    Engine::HTTP::HttpRequest request;
    request.mParameters = params;
    const Outcome first = sendOnce(handler, request);
    if (first.credited) {
        const Outcome again = sendOnce(handler, request);
        FUZZ_CHECK(again.accepted && again.credited);
        FUZZ_CHECK(again.result.mTransactionID == first.result.mTransactionID &&
                   again.result.mMoney == first.result.mMoney &&
                   again.result.mOrderSerial == first.result.mOrderSerial);
        FUZZ_CHECK(first.result.mTransactionID.size() <= 511 && first.result.mMoney >= 0 &&
                   first.result.mQuantity == 1);
    }
    return first;
}

void fuzzReaders(FuzzedDataProvider& input)
{
    // Decimal to hex, against OpenSSL; the reader sees the text up to its NUL.
    const std::string decimal = upToNul(input.ConsumeRandomLengthString(80));
    char hex[kIAppMaxDecimalDigits + 1];
    const bool read = absc_BigDigit_To_HexDigit(decimal.c_str(), hex, sizeof(hex));
    const bool digits = !decimal.empty() && decimal.size() <= kIAppMaxDecimalDigits &&
                        decimal.find_first_not_of("0123456789") == std::string::npos;
    FUZZ_CHECK(read == digits);
    FUZZ_CHECK(read ? hex == BigNum::toLowerHex(BigNum::fromDecimal(decimal).get()) : hex[0] == '\0');

    // A key text as the channel lays it out gives back its inner text.
    const std::string inner = input.ConsumeRandomLengthString(60);
    const std::string keyText =
        TextbookRsaKey::base64("0123456789012345678901234567890123456789" + TextbookRsaKey::base64(inner));
    char key[kIAppKeyBufferSize];
    gIAppBase64Decode(keyText.c_str(), key, sizeof(key));
    FUZZ_CHECK(key == upToNul(inner));
    // Any text stays inside the buffer and ends with a NUL there.
    const std::string anyKey = input.ConsumeRandomLengthString(256);
    gIAppBase64Decode(anyKey.c_str(), key, sizeof(key));
    FUZZ_CHECK(std::memchr(key, '\0', sizeof(key)) != nullptr);

    // What the channel side signs decrypts back to the text, up to its first
    // NUL and without trailing spaces.
    const TextbookRsaKey::Key& iapp = channels().iapp;
    const std::string text = input.ConsumeRandomLengthString(60);
    const std::string signature = iappSign(iapp, text);
    Engine::Int32 length = -1;
    std::unique_ptr<char[]> plain = gIAppDecRSA(&length, signature.data(), static_cast<Engine::Int32>(signature.size()),
                                                iapp.privateExponent.c_str(), iapp.modulus.c_str());
    FUZZ_CHECK(plain.get() == withoutTrailingSpaces(upToNul(text)));
    FUZZ_CHECK(length == static_cast<Engine::Int32>(std::strlen(plain.get())));

    // Any signature, with the key or with fuzzed key numbers: a text no
    // longer than 15 bytes a block, its length right, no trailing space.
    const bool fuzzedKey = input.ConsumeBool();
    const std::string exponent = fuzzedKey ? input.ConsumeRandomLengthString(70) : iapp.privateExponent;
    const std::string modulus = fuzzedKey ? input.ConsumeRandomLengthString(70) : iapp.modulus;
    const std::string anySignature = input.ConsumeRemainingBytesAsString();
    plain = gIAppDecRSA(&length, anySignature.data(), static_cast<Engine::Int32>(anySignature.size()), exponent.c_str(),
                        modulus.c_str());
    const size_t blocks = static_cast<size_t>(std::count(anySignature.begin(), anySignature.end(), ' ')) + 1;
    FUZZ_CHECK(length >= 0 && static_cast<size_t>(length) == std::strlen(plain.get()));
    FUZZ_CHECK(static_cast<size_t>(length) <= 15 * blocks);
    FUZZ_CHECK(length == 0 || plain[static_cast<size_t>(length) - 1] != ' ');
}

// Signing modes: 0 signed right, 1 fuzzed in its place, 2 signed right and
// the notification changed afterwards.
enum Mode { MO_Signed, MO_Fuzzed, MO_Changed };

void fuzzHM(FuzzedDataProvider& input, bool wellFormed, Mode mode)
{
    Json::Value data(Json::objectValue);
    for (const char* name : {"exorderno", "transid", "appid", "transtime"}) {
        if (wellFormed || input.ConsumeBool()) {
            data[name] = input.ConsumeRandomLengthString(32);
        }
    }
    const Engine::Int32 money =
        wellFormed ? input.ConsumeIntegralInRange<Engine::Int32>(0, 100000) : input.ConsumeIntegral<Engine::Int32>();
    const Engine::Int32 count =
        wellFormed ? input.ConsumeIntegralInRange<Engine::Int32>(1, 100) : input.ConsumeIntegral<Engine::Int32>();
    data["money"] = money;
    data["count"] = count;
    data["result"] = wellFormed ? 0 : input.ConsumeIntegralInRange<int>(-1, 2);
    data["paytype"] = input.ConsumeIntegralInRange<int>(0, 10);
    std::string transdata = Engine::writeJson(data);
    if (!wellFormed && input.ConsumeBool()) {
        transdata = input.ConsumeRandomLengthString(512);
    }

    const std::string signedText = upToNul(transdata);
    Params params;
    params["transdata"] = transdata;
    params["sign"] = mode == MO_Fuzzed ? input.ConsumeRandomLengthString(256)
                                       : iappSign(channels().iapp, ChannelSide::hexDigest(EVP_md5(), signedText));
    if (mode == MO_Changed) {
        std::string& changed = params["transdata"];
        const size_t at = input.ConsumeIntegralInRange<size_t>(0, changed.size());
        changed.insert(at, input.ConsumeBytesAsString(1 + input.ConsumeIntegralInRange<size_t>(0, 3)));
    }
    const Outcome outcome = send(*channels().hm, params);
    const bool credited = outcome.credited;
    FUZZ_CHECK(outcome.accepted == credited);
    // The signature covers the data up to its first NUL, and nothing else.
    FUZZ_CHECK(!credited || (mode != MO_Fuzzed && upToNul(params["transdata"]) == signedText));
    if (wellFormed && mode == MO_Signed) {
        FUZZ_CHECK(credited && outcome.result.mMoney == money * count &&
                   outcome.result.mOrderSerial == data["exorderno"].asString());
    }
}

void fuzzPP(FuzzedDataProvider& input, bool wellFormed, Mode mode)
{
    const AmountCase& amount = ChannelSide::pickAmount(input);
    Params params;
    for (const char* name : {"billno", "amount", "app_id", "status", "order_id"}) {
        if (wellFormed || input.ConsumeBool()) {
            params[name] = input.ConsumeRandomLengthString(32);
        }
    }
    if (wellFormed) {
        params["app_id"] = kPPAppID;
        params["status"] = "0";
        params["amount"] = amount.text;
    }
    // The channel encrypts the order's values as JSON texts.
    Json::Value data(Json::objectValue);
    for (const char* name : {"billno", "amount", "app_id", "order_id"}) {
        if (params.count(name) != 0) {
            data[name] = params[name];
        }
    }
    std::string dataText = Engine::writeJson(data);
    if (!wellFormed && input.ConsumeBool()) {
        dataText = input.ConsumeRandomLengthString(400);
    }
    params["sign"] = mode == MO_Fuzzed ? input.ConsumeRandomLengthString(400) : encryptAsChannel(dataText);
    if (mode == MO_Changed) {
        const char* names[] = {"billno", "amount", "app_id", "status", "order_id"};
        params[names[input.ConsumeIntegralInRange<size_t>(0, 4)]] += input.ConsumeBytesAsString(1);
    }

    const Outcome outcome = send(*channels().pp, params);
    const bool credited = outcome.credited;
    FUZZ_CHECK(!outcome.accepted || credited || outcome.result.mResult == PaySystem::RT_NotPurchased);
    if (outcome.accepted) {
        // Only data the channel encrypted, repeating the plain values.
        Json::Value decrypted;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        FUZZ_CHECK(mode != MO_Fuzzed &&
                   reader->parse(dataText.data(), dataText.data() + dataText.size(), &decrypted, nullptr) &&
                   decrypted.isObject());
        for (const char* name : {"billno", "amount", "app_id"}) {
            FUZZ_CHECK(decrypted[name].isString() && decrypted[name].asString() == params[name]);
        }
        FUZZ_CHECK(params["app_id"] == kPPAppID);
    }
    if (wellFormed && mode == MO_Signed) {
        FUZZ_CHECK(credited && outcome.result.mMoney == amount.units * 100 &&
                   outcome.result.mOrderSerial == params["billno"]);
    }
}

void fuzzI4(FuzzedDataProvider& input, bool wellFormed, Mode mode)
{
    const AmountCase& amount = ChannelSide::pickAmount(input);
    Params params;
    for (const char* name : {"order_id", "billno", "account", "amount", "status", "app_id", "role", "zone"}) {
        if (wellFormed || input.ConsumeBool()) {
            params[name] = input.ConsumeRandomLengthString(24);
        }
    }
    if (input.ConsumeBool()) {
        params[input.ConsumeRandomLengthString(8)] = input.ConsumeRandomLengthString(16);
    }
    params.erase("sign");
    if (wellFormed) {
        params["status"] = "0";
        params["amount"] = amount.text;
        Params clean;
        for (const auto& entry : params) {
            if (!holdsAny(entry.first, "&=") && !entry.first.empty()) {
                clean[entry.first] = entry.second.substr(0, entry.second.find_first_of("&="));
            }
        }
        params = clean;
    }
    // The channel repeats every parameter as "name=value", in an order of its own.
    std::vector<std::string> pieces;
    for (const auto& entry : params) {
        pieces.push_back(entry.first + "=" + entry.second);
    }
    if (!pieces.empty()) {
        std::rotate(pieces.begin(), pieces.begin() + input.ConsumeIntegralInRange<size_t>(0, pieces.size() - 1),
                    pieces.end());
    }
    const bool dropOne = !wellFormed && !pieces.empty() && input.ConsumeBool();
    if (dropOne) {
        pieces.pop_back();
    }
    std::string plain;
    for (const std::string& piece : pieces) {
        plain += (plain.empty() ? "" : "&") + piece;
    }
    std::string sign = mode == MO_Fuzzed ? input.ConsumeRandomLengthString(600) : encryptAsChannel(plain);
    if (mode != MO_Fuzzed && input.ConsumeBool()) {
        // Sent as Base64 lines of 64 characters.
        for (size_t at = 64; at < sign.size(); at += 65) {
            sign.insert(at, "\n");
        }
    }
    const Params sent = params;
    params["sign"] = sign;
    if (mode == MO_Changed && !sent.empty()) {
        auto it = params.begin();
        std::advance(it, input.ConsumeIntegralInRange<size_t>(0, params.size() - 1));
        if (it->first != "sign") {
            it->second += input.ConsumeBytesAsString(1);
        }
    }

    const Outcome outcome = send(*channels().i4, params);
    const bool credited = outcome.credited;
    FUZZ_CHECK(!outcome.accepted || credited || outcome.result.mResult == PaySystem::RT_NotPurchased);
    FUZZ_CHECK(!credited || outcome.accepted);
    bool plainNames = true;
    for (const auto& entry : params) {
        plainNames = plainNames && !holdsAny(entry.first, "&=") && !holdsAny(entry.second, "&=");
    }
    if (outcome.accepted) {
        FUZZ_CHECK(mode != MO_Fuzzed);
        if (plainNames) {
            // Every parameter but the signature is one the channel encrypted.
            for (const auto& entry : params) {
                FUZZ_CHECK(entry.first == "sign" ||
                           (sent.count(entry.first) != 0 && sent.at(entry.first) == entry.second && !dropOne));
            }
        }
    }
    if (wellFormed && mode == MO_Signed) {
        FUZZ_CHECK(credited && outcome.result.mMoney == amount.hundredths &&
                   outcome.result.mOrderSerial == params["billno"] && outcome.result.mServerID == -1);
    }
}

void fuzzITools(FuzzedDataProvider& input, bool wellFormed, Mode mode)
{
    const AmountCase& amount = ChannelSide::pickAmount(input);
    Json::Value data(Json::objectValue);
    // Short values: escaped, the JSON must stay within the 1,024 bytes the
    // handler decrypts into.
    for (const char* name : {"order_id_com", "user_id", "amount", "order_id", "result"}) {
        if (wellFormed || input.ConsumeBool()) {
            data[name] = input.ConsumeRandomLengthString(16);
        }
    }
    if (wellFormed) {
        data["result"] = "success";
        data["amount"] = amount.text;
    }
    std::string dataText = Engine::writeJson(data);
    if (!wellFormed && input.ConsumeBool()) {
        dataText = input.ConsumeRandomLengthString(400);
    }
    Params params;
    if (mode == MO_Fuzzed) {
        params["notify_data"] = input.ConsumeBool() ? encryptAsChannel(dataText) : input.ConsumeRandomLengthString(400);
        params["sign"] = TextbookRsaKey::base64(input.ConsumeRandomLengthString(128));
    } else {
        params["notify_data"] = encryptAsChannel(dataText);
        // Changed: the signature is of other data than the encrypted one.
        const std::string signedData = mode == MO_Changed ? dataText + input.ConsumeBytesAsString(1) + "x" : dataText;
        params["sign"] = TextbookRsaKey::base64(signAsChannel(signedData));
    }

    const Outcome outcome = send(*channels().iTools, params);
    const bool credited = outcome.credited;
    FUZZ_CHECK(outcome.accepted == credited);
    FUZZ_CHECK(!credited || mode == MO_Signed);
    if (wellFormed && mode == MO_Signed) {
        FUZZ_CHECK(credited && outcome.result.mMoney == amount.units * 100 &&
                   outcome.result.mOrderSerial == data["order_id_com"].asString());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int target = input.ConsumeIntegralInRange<int>(0, 4);
    const bool wellFormed = input.ConsumeBool();
    const Mode mode = static_cast<Mode>(input.ConsumeIntegralInRange<int>(0, 2));
    switch (target) {
    case 0:
        fuzzReaders(input);
        break;
    case 1:
        fuzzHM(input, wellFormed, mode);
        break;
    case 2:
        fuzzPP(input, wellFormed, mode);
        break;
    case 3:
        fuzzI4(input, wellFormed, mode);
        break;
    default:
        fuzzITools(input, wellFormed, mode);
        break;
    }
    return 0;
}

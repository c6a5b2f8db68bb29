// The channels that sign their notification with a digest and a shared key:
// the fixed layouts (TB, LJ, Proxy, Gbomb, MuZhiWan), the walks over every
// parameter in name order (YWWY, XY, 360, CMGEIOS), Mi's HMAC-SHA1, UC's JSON
// body and BaiDu's parameters or body form. Each notification goes through
// the real handler, made by the factory and set up from its settings.
//
// This harness builds each channel's signing string from the channel's own
// rule, written here a second time, and digests it with OpenSSL. A fuzzed
// notification is signed right, signed with fuzzed bytes, or signed right and
// then changed. Checked:
// - nothing is credited unless its signature is the one the rule gives for
//   the fields the handler finally sees (a change to a signed field refuses
//   the notification);
// - a well-formed notification signed right is credited with its exact
//   amount and order serial;
// - a credit is the same when the notification comes again (the transaction
//   ID holds no clock) and its transaction ID stays within its limit;
// - the reply for a credit that could not be stored differs from the success
//   reply, so the channel sends it again;
// - true comes only with a credit or an acknowledged unpaid status.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "Corvex/ChannelSide.h"
#include "FuzzCheck.h"
#include "HTTP/HttpRequest.h"
#include "JsonWriter.h"
#include "PaySystemHandler.h"
#include "TextbookRsaKey.h"

namespace {

typedef std::map<std::string, std::string> Params;

const char* const kKey = "fuzz-signing-key";

std::string md5(const std::string& text)
{
    return ChannelSide::hexDigest(EVP_md5(), text);
}

std::string sha1(const std::string& text)
{
    return ChannelSide::hexDigest(EVP_sha1(), text);
}

using ChannelSide::AmountCase;
using TextbookRsaKey::base64;

const std::string& get(const Params& params, const std::string& name)
{
    static const std::string kNone;
    auto it = params.find(name);
    return it == params.end() ? kNone : it->second;
}

std::string concat(const Params& params, const std::vector<const char*>& names)
{
    std::string text;
    for (const char* name : names) {
        text += get(params, name);
    }
    return text;
}

std::string pairs(const Params& params, const std::vector<const char*>& names, const char* joiner)
{
    std::string text;
    for (const char* name : names) {
        text += std::string(text.empty() ? "" : joiner) + name + "=" + get(params, name);
    }
    return text;
}

// The second decoding two channels apply: "+" is a space, "%" and two
// characters (digits count 0-9, letters of either case 10-35) one byte
// modulo 256. False when a "%" has no two such characters after it.
bool channelDecode(const std::string& text, std::string& out)
{
    auto value = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'Z') {
            return c - 'A' + 10;
        }
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] != '%') {
            out += text[i];
        } else if (i + 2 < text.size() && value(text[i + 1]) >= 0 && value(text[i + 2]) >= 0) {
            out += static_cast<char>((value(text[i + 1]) * 16 + value(text[i + 2])) % 256);
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

enum Scale { SC_Units, SC_Tenths, SC_Hundredths, SC_UnitsThenHundredths };

Engine::Int32 moneyOf(const AmountCase& amount, Scale scale)
{
    switch (scale) {
    case SC_Units:
        return amount.units;
    case SC_Tenths:
        return amount.tenths;
    case SC_Hundredths:
        return amount.hundredths;
    case SC_UnitsThenHundredths:
        return amount.units * 100;
    }
    return -1;
}

// Where a channel's fields come from.
enum Carrier {
    CA_Parameters,
    CA_UcBody,     // JSON body {"sign": ..., "data": {...}}
    CA_BaiDuBody,  // "name=value" pieces joined by "&", Content percent-encoded
};

struct Channel {
    const char* payType;
    std::vector<std::pair<const char*, const char*>> settings;
    Carrier carrier;
    // The parameters the channel reads or signs; walking channels also sign
    // any other parameter that arrives.
    std::vector<const char*> names;
    bool signsEveryParameter;
    const char* signField;
    // The signature the channel's rule gives for these fields, or "" when the
    // rule cannot sign them (Mi's product name that does not decode).
    std::string (*sign)(const Params& fields);
    // Makes fuzzed fields a notification the channel credits, with amount.
    void (*prepare)(Params& fields, const AmountCase& amount, FuzzedDataProvider& input);
    Scale scale;
    // The order serial a credit must carry.
    std::string (*orderSerial)(const Params& fields);
    size_t maxTransactionID;  // 0: no limit of its own
};

std::string field(const Params& fields, const char* name)
{
    return get(fields, name);
}

// The walk over every parameter in byte order of the names (std::map order).
std::string walk(const Params& fields, const std::vector<std::string>& excluded, bool skipEmpty, bool withNames,
                 const char* joiner, bool trailing)
{
    std::string text;
    bool first = true;
    for (const auto& entry : fields) {
        bool skip = skipEmpty && entry.second.empty();
        for (const std::string& name : excluded) {
            skip = skip || entry.first == name;
        }
        if (skip) {
            continue;
        }
        if (!first) {
            text += joiner;
        }
        first = false;
        text += withNames ? entry.first + "=" + entry.second : entry.second;
    }
    if (trailing && !first) {
        text += joiner;
    }
    return text;
}

std::string strip(std::string text, const std::string& unwanted)
{
    std::string out;
    for (char c : text) {
        if (unwanted.find(c) == std::string::npos) {
            out += c;
        }
    }
    return out;
}

const std::vector<const char*> kUcMembers = {"accountId",  "amount", "callbackInfo", "cpOrderId",   "creator",
                                             "failedDesc", "gameId", "orderId",      "orderStatus", "payWay"};
const std::vector<const char*> kMiSigned = {"appId",        "cpOrderId",   "cpUserInfo", "orderId",
                                            "orderStatus",  "payFee",      "payTime",    "productCode",
                                            "productCount", "productName", "uid"};

const Channel kChannels[] = {
    {"PT_UCAndroid",
     {{"GameID", "fuzz-game"}, {"ApiKey", kKey}},
     CA_UcBody,
     kUcMembers,
     false,
     "sign",
     [](const Params& f) {
         std::string text;
         for (const char* name : kUcMembers) {
             text += std::string(name) + "=" + get(f, name);
         }
         return md5(text + kKey);
     },
     [](Params& f, const AmountCase& a, FuzzedDataProvider&) {
         f["gameId"] = "fuzz-game";
         f["orderStatus"] = "S";
         f["amount"] = a.text;
     },
     SC_Hundredths,
     [](const Params& f) { return field(f, "cpOrderId"); },
     511},
    {"PT_TB",
     {{"AppKey", kKey}},
     CA_Parameters,
     {"source", "trade_no", "amount", "partner", "paydes", "debug", "tborder", "sign"},
     false,
     "sign",
     [](const Params& f) {
         return md5(pairs(f, {"source", "trade_no", "amount", "partner", "paydes", "debug", "tborder"}, "&") +
                    "&key=" + kKey);
     },
     [](Params& f, const AmountCase& a, FuzzedDataProvider&) { f["amount"] = a.text; },
     SC_Units,
     [](const Params& f) { return field(f, "paydes"); },
     1023},
    {"PT_LJ",
     {{"AppKey", kKey}},
     CA_Parameters,
     {"orderId", "price", "channelCode", "callbackInfo", "sign"},
     false,
     "sign",
     [](const Params& f) {
         return md5(concat(f, {"orderId", "price", "callbackInfo"}) + kKey);
     },
     [](Params& f, const AmountCase& a, FuzzedDataProvider& input) {
         f["price"] = a.text;
         f["callbackInfo"] = base64(input.ConsumeRandomLengthString(40));
     },
     SC_Units,
     [](const Params& f) {
         // callbackInfo is Base64 of the serial; decoded here by OpenSSL.
         const std::string& encoded = get(f, "callbackInfo");
         std::string decoded(encoded.size(), '\0');
         const int length =
             EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&decoded[0]),
                             reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
         decoded.resize(length < 0 ? 0 : static_cast<size_t>(length));
         const size_t padding = encoded.size() - encoded.find_last_not_of('=') - 1;
         decoded.resize(decoded.size() - std::min(decoded.size(), encoded.empty() ? 0 : padding));
         return decoded;
     },
     511},
    {"PT_Proxy",
     {{"AppKey", kKey}},
     CA_Parameters,
     {"pid", "gold", "timestamp", "orderID", "orderSerial", "sign"},
     false,
     "sign",
     [](const Params& f) {
         return sha1(concat(f, {"pid", "gold", "timestamp", "orderID", "orderSerial"}) + kKey);
     },
     [](Params& f, const AmountCase& a, FuzzedDataProvider&) { f["gold"] = a.text; },
     SC_UnitsThenHundredths,
     [](const Params& f) { return field(f, "orderSerial"); },
     511},
    {"PT_Gbomb",
     {{"key", kKey}},
     CA_Parameters,
     {"sign", "server_id", "callback_info", "item_id", "account", "order_id", "money", "pay_time", "extradata"},
     false,
     "sign",
     [](const Params& f) {
         return md5(
             pairs(f,
                   {"account", "money", "extradata", "order_id", "item_id", "pay_time", "server_id", "callback_info"},
                   "&") +
             kKey);
     },
     [](Params& f, const AmountCase& a, FuzzedDataProvider& input) {
         f["money"] = a.text;
         f["pay_time"] = std::to_string(input.ConsumeIntegralInRange<Engine::Int32>(0, 2147483647));
     },
     SC_Tenths,
     [](const Params& f) { return field(f, "callback_info"); },
     4095},
    {"PT_MuZhiWan",
     {{"VerityKey", kKey}},
     CA_Parameters,
     {"appkey", "orderID", "productName", "productDesc", "productID", "money", "uid", "extern", "sign"},
     false,
     "sign",
     [](const Params& f) {
         return md5(
             concat(f, {"appkey", "orderID", "productName", "productDesc", "productID", "money", "uid", "extern"}) +
             kKey);
     },
     [](Params& f, const AmountCase& a, FuzzedDataProvider&) { f["money"] = a.text; },
     SC_Hundredths,
     [](const Params& f) { return field(f, "extern"); },
     0},
    {"PT_BaiDu",
     {{"AppID", "fuzz-baidu"}, {"SecretKey", kKey}},
     CA_Parameters,
     {"AppID", "OrderSerial", "CooperatorOrderSerial", "Content", "Sign"},
     false,
     "Sign",
     [](const Params& f) {
         return md5(concat(f, {"AppID", "OrderSerial", "CooperatorOrderSerial", "Content"}) + kKey);
     },
     [](Params& f, const AmountCase& a, FuzzedDataProvider& input) {
         f["AppID"] = "fuzz-baidu";
         f["OrderSerial"] = "o" + f["OrderSerial"];
         f["CooperatorOrderSerial"] = "c" + f["CooperatorOrderSerial"];
         Json::Value content(Json::objectValue);
         content["OrderMoney"] = a.text;
         content["MerchandiseName"] = input.ConsumeRandomLengthString(32);
         content["OrderStatus"] = 1;
         f["Content"] = base64(Engine::writeJson(content));
     },
     SC_Hundredths,
     [](const Params& f) { return field(f, "CooperatorOrderSerial"); },
     1023},
    {"PT_YWWY",
     {{"AppKey", kKey}},
     CA_Parameters,
     {"appid", "money", "app_order_id", "orderid", "sign", "productid", "userid", "ordertime", "customdata"},
     true,
     "sign",
     [](const Params& f) { return sha1(walk(f, {"sign"}, true, true, "&", true) + "key=" + kKey); },
     [](Params& f, const AmountCase& a, FuzzedDataProvider&) { f["money"] = a.text; },
     SC_Units,
     [](const Params& f) { return field(f, "app_order_id"); },
     1023},
    {"PT_XY",
     {{"AppKey", kKey}},
     CA_Parameters,
     {"orderid", "amount", "extra", "sign", "uid", "serverid", "ts", "sig"},
     true,
     "sign",
     [](const Params& f) {
         std::string text = kKey + walk(f, {"sig", "sign"}, false, true, "&", true);
         text.pop_back();
         return md5(text);
     },
     [](Params& f, const AmountCase& a, FuzzedDataProvider&) { f["amount"] = a.text; },
     SC_Hundredths,
     [](const Params& f) { return field(f, "extra"); },
     1023},
    {"PT_360",
     {{"AppKey", "fuzz-360-app"}, {"SecretKey", kKey}},
     CA_Parameters,
     {"app_key", "product_id", "app_uid", "order_id", "sign_type", "gateway_flag", "sign", "sign_return", "amount",
      "app_order_id"},
     true,
     "sign",
     [](const Params& f) {
         return md5(walk(f, {"sign", "sign_return"}, true, false, "#", true) + kKey);
     },
     [](Params& f, const AmountCase& a, FuzzedDataProvider&) {
         f["app_key"] = "fuzz-360-app";
         f["gateway_flag"] = "success";
         f["amount"] = a.text;
         for (const char* name : {"product_id", "app_uid", "order_id", "sign_type", "sign_return"}) {
             f[name] += "x";
         }
     },
     SC_Units,
     [](const Params& f) { return field(f, "app_order_id"); },
     1023},
    {"PT_Mi",
     {{"SecretKey", kKey}, {"AppId", "fuzz-mi"}},
     CA_Parameters,
     {"appId", "cpOrderId", "cpUserInfo", "uid", "orderId", "orderStatus", "payFee", "productCode", "productName",
      "productCount", "payTime", "signature", "partnerGiftConsume"},
     false,
     "signature",
     [](const Params& f) {
         Params signedFields = f;
         if (!channelDecode(get(f, "productName"), signedFields["productName"])) {
             return std::string();
         }
         std::vector<const char*> names = kMiSigned;
         if (f.find("partnerGiftConsume") != f.end()) {
             names.insert(names.begin() + 5, "partnerGiftConsume");
         }
         const std::string text = pairs(signedFields, names, "&");
         unsigned char out[EVP_MAX_MD_SIZE];
         unsigned int length = 0;
         HMAC(EVP_sha1(), kKey, static_cast<int>(std::char_traits<char>::length(kKey)),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &length);
         return ChannelSide::hexOf(out, length);
     },
     [](Params& f, const AmountCase& a, FuzzedDataProvider&) {
         f["appId"] = "fuzz-mi";
         f["orderStatus"] = "TRADE_SUCCESS";
         f["payFee"] = a.text;
         f["productName"] = strip(f["productName"], "%");
     },
     SC_Units,
     [](const Params& f) { return field(f, "cpOrderId"); },
     1023},
    {"PT_CMGEIOS",
     {{"AppKey", kKey}},
     CA_Parameters,
     {"orderId", "orderStatus", "amount", "callBackInfo", "payTime", "sign", "openId", "serverId", "roleId"},
     true,
     "sign",
     [](const Params& f) { return md5(walk(f, {"sign"}, true, true, "&", false) + "&key=" + kKey); },
     [](Params& f, const AmountCase& a, FuzzedDataProvider& input) {
         f["orderStatus"] = "SUCCESS";
         f["amount"] = a.text;
         f["callBackInfo"] =
             strip(input.ConsumeRandomLengthString(24), ":") + ":" + strip(input.ConsumeRandomLengthString(24), ":");
     },
     SC_Units,
     [](const Params& f) {
         const std::string& info = get(f, "callBackInfo");
         return info.substr(info.find(':') + 1);
     },
     1023},
};
const size_t kChannelCount = sizeof(kChannels) / sizeof(kChannels[0]);

PaySystemHandler* handlerFor(size_t index)
{
    static std::vector<std::unique_ptr<PaySystemHandler>> handlers = [] {
        std::vector<std::unique_ptr<PaySystemHandler>> made;
        for (const Channel& channel : kChannels) {
            std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(channel.payType));
            Json::Value options(Json::objectValue);
            for (const auto& setting : channel.settings) {
                options[setting.first] = setting.second;
            }
            if (!handler || !handler->startup(false, options)) {
                std::fprintf(stderr, "%s does not start\n", channel.payType);
                std::abort();
            }
            made.push_back(std::move(handler));
        }
        return made;
    }();
    return handlers[index].get();
}

// The percent-encoding of a BaiDu body value: every byte that is not a
// letter or digit as "%" and two upper-case hex digits.
std::string percentEncode(const std::string& text)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out += c;
        } else {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0f];
        }
    }
    return out;
}

// The body form cannot carry "&" or "=" inside a value (Content travels
// percent-encoded): such values are sent without them, so the fields this
// harness signs and checks are the ones the handler reads.
void keepBodyFormValues(Params& fields)
{
    for (auto& entry : fields) {
        if (entry.first != "Content") {
            entry.second = strip(entry.second, "&=");
        }
    }
}

// Puts the fields where the channel reads them from.
void fill(const Channel& channel, const Params& fields, bool baiduBody, Engine::HTTP::HttpRequest& request)
{
    request.mParameters.clear();
    request.mRequestBody.clear();
    if (channel.carrier == CA_UcBody) {
        Json::Value root(Json::objectValue);
        Json::Value data(Json::objectValue);
        for (const auto& entry : fields) {
            if (entry.first == channel.signField) {
                root[channel.signField] = entry.second;
            } else {
                data[entry.first] = entry.second;
            }
        }
        root["data"] = data;
        request.mRequestBody = Engine::writeJson(root);
    } else if (baiduBody) {
        for (const auto& entry : fields) {
            const std::string value = entry.first == "Content" ? percentEncode(entry.second) : entry.second;
            request.mRequestBody += (request.mRequestBody.empty() ? "" : "&") + entry.first + "=" + value;
        }
    } else {
        request.mParameters = fields;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const size_t index = input.ConsumeIntegralInRange<size_t>(0, kChannelCount - 1);
    const Channel& channel = kChannels[index];
    PaySystemHandler* handler = handlerFor(index);
    const bool wellFormed = input.ConsumeBool();
    const AmountCase& amount = ChannelSide::pickAmount(input);
    const bool baiduBody =
        channel.carrier == CA_Parameters && std::string(channel.payType) == "PT_BaiDu" && input.ConsumeBool();

    Params fields;
    for (const char* name : channel.names) {
        if (input.ConsumeBool()) {
            fields[name] = input.ConsumeRandomLengthString(64);
        }
    }
    if (channel.signsEveryParameter) {
        const int extra = input.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < extra; ++i) {
            const std::string name = input.ConsumeRandomLengthString(12);
            fields[name] = input.ConsumeRandomLengthString(32);
        }
    }
    if (wellFormed) {
        channel.prepare(fields, amount, input);
    }
    if (baiduBody) {
        keepBodyFormValues(fields);
    }

    // 0: signed right; 1: fuzzed signature; 2: signed right, then one field changed.
    const int mode = input.ConsumeIntegralInRange<int>(0, 2);
    fields[channel.signField] = mode == 1 ? input.ConsumeRandomLengthString(48) : channel.sign(fields);
    if (mode == 2 && !channel.names.empty()) {
        const char* name = channel.names[input.ConsumeIntegralInRange<size_t>(0, channel.names.size() - 1)];
        if (name != std::string(channel.signField)) {
            fields[name] += input.ConsumeBytesAsString(1 + input.ConsumeIntegralInRange<size_t>(0, 3));
        }
    }
    if (baiduBody) {
        // What a change made after signing can leave in the body form.
        keepBodyFormValues(fields);
    }
    // A raw body now and then, for the body readers' own sake.
    Engine::HTTP::HttpRequest request;
    fill(channel, fields, baiduBody, request);
    const bool rawBody = channel.carrier == CA_UcBody && input.ConsumeBool() && !wellFormed;
    if (rawBody) {
        request.mRequestBody = input.ConsumeRemainingBytesAsString();
    }

    PaySystem::Result result;
    const bool accepted = handler->handleRequest(nullptr, &request, &result);
    const bool credited = result.mResult == PaySystem::RT_Ok;
    FUZZ_CHECK(!accepted || credited || result.mResult == PaySystem::RT_NotPurchased);
    FUZZ_CHECK(accepted || !credited);
    if (rawBody) {
        return 0;
    }

    const std::string expected = channel.sign(fields);
    const bool signatureHolds = !expected.empty() && get(fields, channel.signField) == expected;
    FUZZ_CHECK(!credited || signatureHolds);
    if (wellFormed && mode == 0) {
        FUZZ_CHECK(credited);
    }
    if (!credited) {
        return 0;
    }

    if (wellFormed) {
        FUZZ_CHECK(result.mMoney == moneyOf(amount, channel.scale));
        FUZZ_CHECK(result.mOrderSerial == channel.orderSerial(fields));
    }
    FUZZ_CHECK(result.mMoney >= 0 && result.mQuantity == 1);
    FUZZ_CHECK(channel.maxTransactionID == 0 || result.mTransactionID.size() <= channel.maxTransactionID);

    const std::string success = handler->genResponseString(true);
    const std::string failure = handler->genResponseString(false);
    FUZZ_CHECK(!success.empty() && success != failure);

    PaySystem::Result again;
    FUZZ_CHECK(handler->handleRequest(nullptr, &request, &again));
    FUZZ_CHECK(again.mResult == PaySystem::RT_Ok && again.mTransactionID == result.mTransactionID &&
               again.mMoney == result.mMoney && again.mOrderSerial == result.mOrderSerial &&
               again.mProductID == result.mProductID);
    return 0;
}

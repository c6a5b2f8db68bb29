/*
 * Rebuilds the signing strings of the common callback, CMGE and Mi protocols from a parameter map;
 * the common signature hashes its string twice with WireBytes::md5Hex, adding the key in between.
 */
#include "ChannelSigning.h"

#include "WireBytes.h"

namespace ChannelSigning {

namespace {

// Missing names read as empty, so a map without "cp" still signs "cp=".
std::string v(const Params& p, const char* name)
{
    auto it = p.find(name);
    return it == p.end() ? "" : it->second;
}

// The ten signed names in byte order.
const char* const kCommonCallbackNames[] = {"amount",      "cp",     "extend",        "game_orderno", "product_id",
                                            "product_num", "result", "serial_number", "server",       "timestamp"};

}  // namespace

std::string commonCallbackSigning(const Params& params)
{
    std::string text;
    for (const char* name : kCommonCallbackNames) {
        if (!text.empty()) {
            text += "&";
        }
        text += std::string(name) + "=" + v(params, name);
    }
    return text;
}

std::string commonCallbackSignature(const Params& params, const std::string& key)
{
    return WireBytes::md5Hex(WireBytes::md5Hex(commonCallbackSigning(params)) + key);
}

std::string cmgeSigning(const Params& p, const std::string& key)
{
    std::string text;
    for (const auto& f : p) {
        // std::map iterates in byte order of names, so {"a":"1","b":"2","c":"","sign":"x"} with
        // key K gives "a=1&b=2&key=K".
        if (!f.second.empty() && f.first != "sign") {
            text += (text.empty() ? "" : "&") + f.first + "=" + f.second;
        }
    }
    // The "&" before key is always added, so with no non-empty parameters the text starts with
    // "&key=".
    return text + "&key=" + key;
}

std::string miSigning(const Params& p, const std::string& /*key*/)
{
    std::string text = "appId=" + v(p, "appId") + "&cpOrderId=" + v(p, "cpOrderId") +
                       "&cpUserInfo=" + v(p, "cpUserInfo") + "&orderId=" + v(p, "orderId") +
                       "&orderStatus=" + v(p, "orderStatus");
    // Presence, not value, decides: a partnerGiftConsume sent empty still adds
    // "&partnerGiftConsume=".
    if (p.count("partnerGiftConsume") != 0) {
        text += "&partnerGiftConsume=" + v(p, "partnerGiftConsume");
    }
    return text + "&payFee=" + v(p, "payFee") + "&payTime=" + v(p, "payTime") + "&productCode=" + v(p, "productCode") +
           "&productCount=" + v(p, "productCount") + "&productName=" + v(p, "productName") + "&uid=" + v(p, "uid");
}

}  // namespace ChannelSigning

/*
 * Turns a channel's notification fields into the text it signs and into a credited payment, driven
 * by layout and rule tables rather than code per channel. buildSigningText walks either the
 * layout's field list or the whole Fields map, joins the pieces and places the key. It returns
 * that text plus a copy with the key cut out for the log. noteReceived and credit both read the
 * amount through readMoney and build the ID through transactionIDOf. noteReceived only records
 * what arrived, while credit refuses unreadable amounts and overlong IDs before it writes anything
 * to the result.
 */
#include "SignedNotification.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "Amount.h"
#include "HandlerFields.h"
#include "PaySystemConfig.h"
#include "StringUtils.h"

namespace SignedNotification {

namespace {

// Static target for fieldOf and the null-name cases, so a returned reference to "" never dangles.
const std::string kEmpty;

const char* const kAmountRefused = "The amount is refused (%s): %s";
const char* const kNoKeyAtStartup = "%s is missing or empty: every notification of this channel will be refused.";
const char* const kNoKeyRefused = "No %s configured: notification refused.";
const char* const kNotPaid = "Order %s not credited: the channel reports %s %s, not a payment.";

bool isExcluded(const SigningLayout& layout, const std::string& name)
{
    for (const char* excluded : layout.excluded) {
        if (name == excluded) {
            return true;
        }
    }
    return false;
}

// The joiner goes before every piece but the first; `first` is shared across calls, so the caller
// can tell afterwards whether any piece was written.
void appendPiece(const SigningLayout& layout, const std::string& name, const std::string& value, bool& first,
                 std::string& text)
{
    if (!first) {
        text += layout.joiner;
    }
    first = false;
    if (layout.withNames) {
        text += name;
        text += '=';
    }
    text += value;
}

// The value of a digit of the decoder: 0-9, then letters of either case 10-35.
int digitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return -1;
}

// MR_UnitsThenHundredths reads whole units and multiplies by 100 itself, refusing anything above
// max/100. 21474836 gives 2147483600, while 21474837 would overflow and is AS_OutOfRange. "12.99"
// reads as 12 and becomes 1200.
Amount::Status readMoney(MoneyRule rule, const std::string& text, Engine::Int32& money)
{
    switch (rule) {
    case MR_Units:
        return Amount::parse(text, Amount::AS_Units, money);
    case MR_Tenths:
        return Amount::parse(text, Amount::AS_Tenths, money);
    case MR_Hundredths:
        return Amount::parse(text, Amount::AS_Hundredths, money);
    case MR_WholeNumber:
        return Amount::parseWhole(text, money);
    case MR_UnitsThenHundredths: {
        Engine::Int32 units = 0;
        Amount::Status status = Amount::parse(text, Amount::AS_Units, units);
        // Zeroed before the status check, so on this path a refused amount leaves money at 0.
        money = 0;
        if (status != Amount::AS_Ok) {
            return status;
        }
        if (units > std::numeric_limits<Engine::Int32>::max() / 100) {
            return Amount::AS_OutOfRange;
        }
        money = units * 100;
        return status;
    }
    }
    // Reached only for a rule value outside the enum, which is treated like text with no number.
    return Amount::AS_NoNumber;
}

// Example: prefix "pay", parts {"a","b"} holding "7" and "x", separator ":", withMoney and money
// 1200 give "pay7:x:1200". No separator follows the prefix, an absent part adds an empty piece,
// and with no parts the result is "pay:1200".
std::string transactionIDOf(const TransactionLayout& layout, const Fields& fields, Engine::Int32 money)
{
    std::string transactionID = layout.prefix;
    bool first = true;
    for (const char* part : layout.parts) {
        if (!first) {
            transactionID += layout.separator;
        }
        first = false;
        transactionID += fieldOf(fields, part);
    }
    if (layout.withMoney) {
        transactionID += layout.separator;
        transactionID += std::to_string(money);
    }
    return transactionID;
}

// atoi's reading of a date field, held within the 32-bit range.
Engine::Int32 wholeNumberOf(const std::string& text)
{
    // strtol stops at the first character that is not a digit: "123abc" gives 123, "" gives 0, and
    // 99999999999 is clamped to 2147483647.
    long value = strtol(text.c_str(), nullptr, 10);
    value = std::max<long>(value, std::numeric_limits<Engine::Int32>::min());
    value = std::min<long>(value, std::numeric_limits<Engine::Int32>::max());
    return static_cast<Engine::Int32>(value);
}

}  // namespace

// The reference points into fields or at kEmpty; it stays valid only while the map lives and that
// entry is not erased.
const std::string& fieldOf(const Fields& fields, const std::string& name)
{
    auto it = fields.find(name);
    return it == fields.end() ? kEmpty : it->second;
}

bool readJsonText(const Json::Value& object, const char* name, std::string& out)
{
    out.clear();
    // No object at all reads as an object without the member.
    return object.isNull() || HandlerFields::readText(object, name, true, &out) != HandlerFields::MS_Wrong;
}

// The error is written only when firstNotice sees the text setting+" missing" for the first time;
// the false result comes on every call with an empty key.
bool keyIsSet(const std::string& key, const char* setting, Engine::ConsoleLogger& logger)
{
    if (key.empty()) {
        if (PaySystemConfig::firstNotice(std::string(setting) + " missing")) {
            logger.error(kNoKeyAtStartup, setting);
        }
        return false;
    }
    return true;
}

void logNoKeyRefusal(const char* setting, Engine::ConsoleLogger& logger)
{
    logger.error(kNoKeyRefused, setting);
}

void logNotPaid(const std::string& orderSerial, const char* statusName, const std::string& status,
                Engine::ConsoleLogger& logger)
{
    logger.log(kNotPaid, loggable(orderSerial).c_str(), statusName, loggable(status).c_str());
}

std::string digestOf(Digest digest, const std::string& text)
{
    return digest == DG_SHA1 ? Engine::StringUtils::sha1(text) : Engine::StringUtils::calMD5(text);
}

// keyAt is where the key starts in text: 0 when keyFirst, else just after keyLead. With keyFirst,
// the first piece follows the key with no joiner, so key "K" and piece "a=1" give "Ka=1".
SigningText buildSigningText(const SigningLayout& layout, const Fields& fields, const std::string& key)
{
    SigningText signing;
    std::string& text = signing.text;
    size_t keyAt = 0;
    if (layout.keyFirst) {
        text = key;
    }
    bool first = true;
    // Only the whole-map walk honours excluded and skipEmpty; a fixed list writes an absent field
    // as an empty value.
    if (layout.fields.empty()) {
        for (const auto& field : fields) {
            if (isExcluded(layout, field.first) || (layout.skipEmpty && field.second.empty())) {
                continue;
            }
            appendPiece(layout, field.first, field.second, first, text);
        }
    } else {
        for (const char* name : layout.fields) {
            appendPiece(layout, name, fieldOf(fields, name), first, text);
        }
    }
    if (layout.trailingJoiner && !first) {
        text += layout.joiner;
    }
    if (!layout.keyFirst) {
        text += layout.keyLead;
        keyAt = text.size();
        text += key;
    }
    if (layout.dropLastCharacter && !text.empty()) {
        text.pop_back();
    }
    // Clamped because dropLastCharacter may have cut the key's last byte. Pieces "a=1&b=2",
    // keyLead "&key=" and key "K1" give text "a=1&b=2&key=K1", keyAt 12 and keyEnd 14, so logged
    // is "a=1&b=2&key=". With the drop, keyEnd becomes 13 and logged is the same.
    const size_t keyEnd = std::min(keyAt + key.size(), text.size());
    signing.logged = text.substr(0, keyAt) + text.substr(keyEnd);
    return signing;
}

bool urlDecode(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both characters after '%' must exist, so "%4" at the end of the text fails.
            if (i + 2 >= text.size()) {
                return false;
            }
            int high = digitValue(text[i + 1]);
            int low = digitValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return false;
            }
            // "%41" is 4*16+1 = 65; letters past 'F' wrap, so "%zz" is 35*16+35 = 595, which
            // becomes 83.
            out += static_cast<char>(static_cast<unsigned char>((high * 16 + low) % 256));
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

void noteReceived(const CreditRule& rule, const Fields& fields, PaySystem::Result& result)
{
    PaySystem::Result::Received& received = result.mReceived;
    received.mOrderSerial = rule.orderSerial != nullptr ? fieldOf(fields, rule.orderSerial) : kEmpty;
    Engine::Int32 money = 0;
    const std::string& amount = rule.amount != nullptr ? fieldOf(fields, rule.amount) : kEmpty;
    const bool readable = readMoney(rule.money, amount, money) == Amount::AS_Ok;
    received.mMoney = readable ? money : 0;
    // An ID that holds the money is only known when the amount reads.
    if (readable || !rule.transaction.withMoney) {
        received.mTransactionID = transactionIDOf(rule.transaction, fields, money);
    }
}

CreditStatus credit(const CreditRule& rule, const Fields& fields, PaySystem::Result& result,
                    Engine::ConsoleLogger& logger)
{
    const std::string& amount = rule.amount != nullptr ? fieldOf(fields, rule.amount) : kEmpty;
    Engine::Int32 money = 0;
    Amount::Status status = readMoney(rule.money, amount, money);
    // Text with no number at all is refused like any amount that cannot be a
    // payment: credited as 0 it would mark the order paid for nothing.
    if (status != Amount::AS_Ok) {
        logger.error(kAmountRefused, Amount::describe(status), loggable(amount).c_str());
        return CS_AmountRefused;
    }

    // The ID is built and length-checked before result is touched, so both refusals leave result
    // as passed in.
    const std::string transactionID = transactionIDOf(rule.transaction, fields, money);
    if (rule.transaction.maxLength != 0 && transactionID.size() > rule.transaction.maxLength) {
        return CS_TooLong;
    }

    result.mMoney = money;
    result.mOrderSerial = rule.orderSerial != nullptr ? fieldOf(fields, rule.orderSerial) : kEmpty;
    result.mTransactionID = transactionID;
    result.mProductID = rule.productID != nullptr ? fieldOf(fields, rule.productID) : kEmpty;
    // With no date field named, time(nullptr) is cast to 32 bits.
    result.mPurchaseDate = rule.purchaseDate != nullptr ? wholeNumberOf(fieldOf(fields, rule.purchaseDate))
                                                        : static_cast<Engine::Int32>(time(nullptr));
    result.mQuantity = 1;
    result.mResult = PaySystem::RT_Ok;
    return CS_Credited;
}

std::string loggable(const std::string& text)
{
    return Engine::logText(text);
}

}  // namespace SignedNotification

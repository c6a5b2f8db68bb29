#ifndef CORVEX_SIGNEDNOTIFICATION_H
#define CORVEX_SIGNEDNOTIFICATION_H

#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "ConsoleLogger.h"
#include "PaySystem.h"
#include "Types.h"

// The pieces that the channels with their own digest rules share: building a
// signing string from a layout and filling a credited payment from a table of
// which field goes where (their settings are read, and their signatures
// compared, by HandlerFields). Each channel describes its rules with these types; the code that
// applies them exists once. Pure functions over their arguments: any thread.
namespace SignedNotification {

// The fields of one notification by name: its request parameters, or what a
// channel took from its body, plus any value a channel derived from them.
typedef std::map<std::string, std::string> Fields;

// The value of `name` in fields, "" when absent.
const std::string& fieldOf(const Fields& fields, const std::string& name);

// A member of a JSON object that a channel sends as text: absent or null read
// "", true and false read "true" and "false", a text is itself. False for a
// number, array or object (out is then ""), and for an `object` that is
// neither an object nor null.
bool readJsonText(const Json::Value& object, const char* name, std::string& out);

// Start-up: true when a signing key is set; otherwise logs, as an error, that
// every notification will be refused (a key anyone can guess would let anyone
// credit payments), once per pay system. `setting` names the key's setting.
bool keyIsSet(const std::string& key, const char* setting, Engine::ConsoleLogger& logger);
// A notification that met no key: logs its refusal as an error.
void logNoKeyRefusal(const char* setting, Engine::ConsoleLogger& logger);

// A signed status that is not a payment: logs that the order is not credited.
void logNotPaid(const std::string& orderSerial, const char* statusName, const std::string& status,
                Engine::ConsoleLogger& logger);

enum Digest {
    DG_MD5,   // 32 lower-case hex digits
    DG_SHA1,  // 40 lower-case hex digits
};
std::string digestOf(Digest digest, const std::string& text);

// How a channel lays out the text it signs.
struct SigningLayout {
    // The fields signed, in this order; empty means every field of the
    // notification in byte order of the names (which a Fields map keeps).
    std::vector<const char*> fields;
    // For the walk over every field: names left out, and whether fields with
    // an empty value are left out too.
    std::vector<const char*> excluded;
    bool skipEmpty = false;
    // Each piece is "name=value" when true, the bare value when false.
    bool withNames = false;
    // Written between pieces, and after the last one too when trailingJoiner.
    const char* joiner = "";
    bool trailingJoiner = false;
    // The key: before the pieces, or after them preceded by keyLead.
    bool keyFirst = false;
    const char* keyLead = "";
    // Remove the text's last character once it is complete (nothing when the
    // text is empty).
    bool dropLastCharacter = false;
};

struct SigningText {
    std::string text;
    // The same text without the key's bytes, for the log: keys never reach it.
    std::string logged;
};
SigningText buildSigningText(const SigningLayout& layout, const Fields& fields, const std::string& key);

// The percent-decoder that two channels apply to a value once more: "+" is a
// space, "%" and two characters give a byte, where "0"-"9" count 0 to 9 and a
// letter of either case 10 to 35 (the byte is taken modulo 256). False, with
// out undefined, when a "%" is followed by fewer than two characters or by one
// that is neither a digit nor an ASCII letter.
bool urlDecode(const std::string& text, std::string& out);

// How a channel's amount text becomes the payment's money. Amounts are read as
// exact decimals (never through binary floating point) and truncated toward
// zero; empty and non-numeric, negative, non-finite and out-of-range amounts
// are refused.
enum MoneyRule {
    MR_Units,                // the amount as a number, its fraction dropped
    MR_Tenths,               // the amount times 10
    MR_Hundredths,           // the amount times 100
    MR_WholeNumber,          // only the leading integer, as atoi reads it
    MR_UnitsThenHundredths,  // the amount's integer part, then times 100
};

// The transaction ID: prefix, then the parts joined by separator, then (when
// withMoney) the separator and the money in decimal. Built from signed fields
// only, so a channel's repeat of one payment gives the same ID.
struct TransactionLayout {
    const char* prefix = "";
    const char* separator = ":";
    std::vector<const char*> parts;
    bool withMoney = false;
    // Longest ID accepted; 0 for no limit.
    size_t maxLength = 0;
};

// Where a credited payment's values come from. A null field name gives "".
struct CreditRule {
    const char* orderSerial = nullptr;
    const char* productID = nullptr;
    const char* amount = nullptr;
    MoneyRule money = MR_Units;
    // The purchase date read as atoi reads the field; null: the current time.
    const char* purchaseDate = nullptr;
    TransactionLayout transaction;
};

enum CreditStatus {
    CS_Credited,       // result filled, RT_Ok
    CS_AmountRefused,  // logged here; result untouched
    CS_TooLong,        // the transaction ID exceeds its limit; nothing logged
};

// Fills result.mReceived by rule from the fields as received, before any
// check and without a log line, for the log line of the notification's
// outcome: the order serial, the money when the amount reads (else 0), and
// the transaction ID a payment would be stored under (empty when it holds
// the money and the amount does not read).
void noteReceived(const CreditRule& rule, const Fields& fields, PaySystem::Result& result);

// Fills result as a credited payment (RT_Ok, quantity 1) by rule.
CreditStatus credit(const CreditRule& rule, const Fields& fields, PaySystem::Result& result,
                    Engine::ConsoleLogger& logger);

// Outside text made safe to pass to a log line as one "%s" argument.
std::string loggable(const std::string& text);

}  // namespace SignedNotification

#endif

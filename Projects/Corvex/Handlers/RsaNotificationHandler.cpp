/*
 * Recovers notification data that a channel encrypted with its RSA private key. readPublicKey
 * keeps the "PubKey" text and decodes its Base64 into DER bytes once; decrypt then decodes each
 * Base64 payload and hands key and data to CX509's public-key decryption, copying back only the
 * bytes it reports written. readPublicKey must run before decrypt, which refuses while no key
 * bytes are held.
 */
#include "RsaNotificationHandler.h"

#include <vector>

#include "StringUtils.h"
#include "X509.h"

namespace {

// The decoder reports the real byte count through length; the string is cut to that count.
std::string base64Decode(const std::string& text)
{
    Engine::Int32 length = 0;
    std::string bytes = Engine::StringUtils::b64Decode(text.data(), static_cast<Engine::Int32>(text.size()), length);
    bytes.resize(static_cast<size_t>(length));
    return bytes;
}

}  // namespace

bool RsaNotificationHandler::readPublicKey(const Json::Value& options)
{
    const bool hasKey = readSecret(options, "PubKey", &mPublicKeyText);
    // Decoded whatever readSecret reports, so decrypt refuses whenever these bytes come out empty.
    mPublicKeyDer = base64Decode(mPublicKeyText);
    return hasKey;
}

bool RsaNotificationHandler::decrypt(const std::string& base64Data, int outputSize, std::string* plain) const
{
    // Cleared first, so a failed call never leaves an earlier result behind.
    plain->clear();
    if (mPublicKeyDer.empty() || outputSize <= 0) {
        return false;
    }
    const std::string data = base64Decode(base64Data);
    std::vector<Engine::UInt8> output(static_cast<size_t>(outputSize), 0);
    CX509 rsa;
    const int written =
        rsa.DoEnde(reinterpret_cast<const Engine::UInt8*>(mPublicKeyDer.data()), static_cast<int>(mPublicKeyDer.size()),
                   reinterpret_cast<const Engine::UInt8*>(data.data()), static_cast<int>(data.size()), output.data(),
                   outputSize, CX509::PublicKeyDecryption);
    // Zero or a negative count from DoEnde counts as a failure.
    if (written <= 0) {
        return false;
    }
    plain->assign(reinterpret_cast<const char*>(output.data()), static_cast<size_t>(written));
    return true;
}

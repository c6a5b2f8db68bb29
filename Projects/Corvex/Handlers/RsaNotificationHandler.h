#ifndef CORVEX_RSANOTIFICATIONHANDLER_H
#define CORVEX_RSANOTIFICATIONHANDLER_H

#include <string>

#include "NotificationHandler.h"

// The channels that encrypt their notification data with their RSA private
// key (PKCS#1 v1.5, block after block): the data decrypts with their public
// key only if it came from them. The key is given as "PubKey", Base64 text of
// a DER SubjectPublicKeyInfo.
//
// Threads (see PaySystemHandler): setPublicKey on the main thread at start-up;
// decrypt on an HTTP I/O thread under the worker's handler lock. The key is
// only read after start-up.
class RsaNotificationHandler : public NotificationHandler {
protected:
    using NotificationHandler::NotificationHandler;

    // Reads the key from "PubKey" (Base64 text); an empty one refuses every
    // notification, which is logged. False when it is empty.
    bool readPublicKey(const Json::Value& options);
    const std::string& getPublicKeyText() const { return mPublicKeyText; }

    // Decodes base64Data and decrypts it with the channel's public key into
    // *plain, the output being limited to outputSize bytes. False when the
    // key or the data is unusable, or the output does not fit.
    bool decrypt(const std::string& base64Data, int outputSize, std::string* plain) const;

private:
    std::string mPublicKeyText;
    // The key's DER bytes, decoded once.
    std::string mPublicKeyDer;
};

#endif

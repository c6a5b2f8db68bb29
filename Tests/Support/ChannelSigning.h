#ifndef TESTS_SUPPORT_CHANNELSIGNING_H
#define TESTS_SUPPORT_CHANNELSIGNING_H

#include <map>
#include <string>

// Signing strings of a few channels, written out from each channel's own
// protocol rather than taken from the code under test, so that a fault in the
// handlers' shared layout code cannot hide on both sides. Digests come from
// WireBytes (OpenSSL). Any thread; no state.
namespace ChannelSigning {

typedef std::map<std::string, std::string> Params;

// The shared callback protocol: its ten signed names in byte order as
// "name=value" joined by "&", a missing parameter signed as empty.
std::string commonCallbackSigning(const Params& params);
// Its signature: MD5 in hex of (MD5 in hex of the signing string, then the key).
std::string commonCallbackSignature(const Params& params, const std::string& key);

// CMGE's iOS channel: every parameter with a value but "sign", in byte order
// of the names, as "name=value" joined by "&", then "&key=" and the key.
std::string cmgeSigning(const Params& params, const std::string& key);

// Mi: its fixed names in alphabetical order as "name=value" joined by "&",
// empty values kept, partnerGiftConsume only when sent. The text holds no key:
// the key is the HMAC's.
std::string miSigning(const Params& params, const std::string& key = "");

}  // namespace ChannelSigning

#endif

#ifndef TESTS_SUPPORT_CHANNELNOTIFICATION_H
#define TESTS_SUPPORT_CHANNELNOTIFICATION_H

#include <map>
#include <memory>
#include <string>

#include "HTTP/HttpRequest.h"

// Channel notifications as a handler receives them, for handler tests that
// need no server. Any thread.
namespace ChannelNotification {

typedef std::map<std::string, std::string> Params;

// Percent-encodes every byte but letters, digits and "-_.~".
std::string percentEncode(const std::string& text);
// "name=value" pairs joined by "&", names and values percent-encoded.
std::string formOf(const Params& params);
// The notification parsed from the bytes of a POST by the real parser, the
// parameters in a URL-encoded form body. Records a test failure when the
// request does not parse.
std::unique_ptr<Engine::HTTP::HttpRequest> parse(const Params& params);

}  // namespace ChannelNotification

#endif

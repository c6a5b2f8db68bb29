/*
 * Builds GM requests the way an operator's tool would. sign() Base64-encodes the data with
 * OpenSSL, appends the key and hashes the result with SHA-1. body() wraps data and signature in
 * JSON through quoted(), and post() sends the body through HttpTestClient. envelope() and
 * configText() produce the expected reply text and dmr.json. Text passed in is escaped, so data
 * with quotes or line breaks stays a single JSON string.
 */
#include "GMTestRequest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "HttpTestClient.h"
#include "TestDatabase.h"

namespace {

// A JSON string literal of `text`: the short escapes for line feed, carriage
// return and tab, \u escapes for the other control bytes.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        // Quote and backslash are kept as they are, each behind a backslash.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

namespace GMTestRequest {

std::string sign(const std::string& data, const std::string& key)
{
    // Base64 yields 4 characters for each 3 bytes, rounded up, plus the terminating zero
    // EVP_EncodeBlock writes. 5 bytes need 4*((5+2)/3)+1 = 9.
    std::vector<unsigned char> base64(4 * ((data.size() + 2) / 3) + 1);
    int length = EVP_EncodeBlock(base64.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                 static_cast<int>(data.size()));
    // The returned length excludes the terminating zero, and EVP_EncodeBlock inserts no line
    // breaks, which the signature requires.
    std::string text(reinterpret_cast<const char*>(base64.data()), static_cast<size_t>(length));
    text += key;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // SHA-1 gives 20 bytes, so the hex text is 40 characters long.
    EVP_Digest(text.data(), text.size(), digest, &digestLength, EVP_sha1(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < digestLength; ++i) {
        char pair[3];
        snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string body(const std::string& data, const std::string& signature)
{
    return "{\"data\":" + quoted(data) + ",\"sign\":" + quoted(signature) + "}";
}

std::string signedBody(const std::string& data, const std::string& key)
{
    return body(data, sign(data, key));
}

std::string post(unsigned short port, const std::string& content, int timeoutMs)
{
    // Content-Length counts the bytes of content. "Connection: close" makes the server end the
    // connection after its reply, so exchange reads up to the close.
    const std::string request = "POST /gm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(content.size()) + "\r\n\r\n" + content;
    return HttpTestClient::exchange(port, request, timeoutMs);
}

std::string envelope(const std::string& data, int errorCode, const std::string& errorMessage)
{
    return "{\"data\":" + quoted(data) + ",\"errorCode\":" + std::to_string(errorCode) +
           ",\"errorMessage\":" + quoted(errorMessage) + "}\n";
}

std::string configText(const Settings& settings)
{
    TestDatabase::Settings db = TestDatabase::settings();
    // The comment line makes the text non-strict JSON, as an operator's file would be, so the
    // program must accept comments.
    return "{\n  // test configuration\n"
           "  \"Server\": {\"MaxClients\": 20, \"ServicePort\": " +
           std::to_string(settings.tcpPort) + settings.serverExtra +
           "},\n  \"Http\": {\"ServicePort\": " + std::to_string(settings.httpPort) +
           ", \"ValidHost\": " + settings.hosts + settings.httpExtra +
           "},\n  \"GM\": {\"WorkerNum\": " + std::to_string(settings.workers) + ", \"Key\": " + quoted(settings.key) +
           ", \"GMLogDB\": {\"Hostname\": " + quoted(db.host) +
           ", \"Hostport\": " + std::to_string(settings.gmlogPort != 0 ? settings.gmlogPort : db.port) +
           ", \"Username\": " + quoted(db.user) + ", \"Password\": " + quoted(db.password) +
           ", \"Database\": " + quoted(settings.gmlogDatabase) + "}}\n}\n";
}

}  // namespace GMTestRequest

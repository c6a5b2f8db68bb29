#ifndef ENGINE_HTTP_HTTPREQUESTPARSER_H
#define ENGINE_HTTP_HTTPREQUESTPARSER_H

#include <string>
#include <utility>

#include "HTTP/HttpRequest.h"

namespace Engine {
namespace HTTP {

// Incremental parser of a request head, fed byte by byte across any number of
// reads, and of the request's parameters once its body is complete. One per
// connection, used only inside that connection's strand.
class HttpRequestParser {
public:
    enum ParseState {
        PS_MethodStart = 0,
        PS_Method,
        PS_Uri,
        PS_HttpVersionH,
        PS_HttpVersionT1,
        PS_HttpVersionT2,
        PS_HttpVersionP,
        PS_HttpVersionSlash,
        PS_HttpVersionMajorStart,
        PS_HttpVersionMajor,
        PS_HttpVersionMinorStart,
        PS_HttpVersionMinor,
        PS_ExceptingNewline1,
        PS_HeaderLineStart,
        PS_HeaderLws,
        PS_HeaderName,
        PS_SpaceBeforeHeaderValue,
        PS_HeaderValue,
        PS_ExceptingNewline2,
        PS_ExceptingNewline3
    };

    // The verdict on the head so far.
    enum Verdict { V_Malformed = 0, V_Complete = 1, V_NeedMore = 2 };

    HttpRequestParser();

    void reset();
    ParseState state() const { return mState; }

    // Consumes bytes from `begin` until the head is complete or malformed or
    // the bytes run out. Returns the verdict and the position after the last
    // byte consumed. On V_Complete the bytes after that position become
    // mRequestBody and the last header line is committed.
    template <typename InputIterator>
    std::pair<Verdict, InputIterator> parse(HttpRequest& request, InputIterator begin, InputIterator end)
    {
        while (begin != end) {
            Verdict verdict = consume(request, *begin++);
            if (verdict == V_Complete) {
                request.mRequestBody.assign(begin, end);
                if (!commitHeader(request)) {
                    return std::make_pair(V_Malformed, begin);
                }
                return std::make_pair(V_Complete, begin);
            }
            if (verdict == V_Malformed) {
                return std::make_pair(V_Malformed, begin);
            }
        }
        return std::make_pair(V_NeedMore, begin);
    }

    // One step of the state machine.
    Verdict consume(HttpRequest& request, char input);

    // Fills mUri (decoded path), mQuery and mParameters from the target and the
    // body. The target is split into path and query, the query at "&" and each
    // item at "=", before each piece is decoded, so encoded separators survive
    // inside values. False when the path cannot be decoded: mUri then keeps
    // the path as received, and the request must not be routed (a prefix of
    // it could name another route).
    bool parseParameters(HttpRequest& request);

    // Decodes "%xx" (exactly two hex digits) and "+" into `out`. False at any
    // other "%": `out` then holds what was decoded before it.
    static bool urlDecode(const std::string& in, std::string& out);

    static bool isChar(int c);
    static bool isCtl(int c);
    static bool isTSpecial(int c);
    static bool isDigit(int c);

private:
    // Stores the pending header line. False when it announces a body length
    // that contradicts one already given, which would let two readers of the
    // stream disagree on where the body ends.
    bool commitHeader(HttpRequest& request);

    // Steps that many states share: one fixed byte before `next`, and a field
    // that grows by the bytes `accepts` until `end` moves on to `next`.
    Verdict expectByte(int c, char wanted, ParseState next);
    Verdict appendUntil(std::string& field, char input, char end, ParseState next, bool (*accepts)(int));
    // A version number of at least one digit, in state `digits` once begun,
    // ended by `end` (not before its first digit), which moves on to `next`.
    Verdict readVersion(Int32& number, int c, ParseState digits, char end, ParseState next);

    ParseState mState;
};

}  // namespace HTTP
}  // namespace Engine

#endif

#ifndef ENGINE_HTTP_HTTPCONNECTIONIMPL_H
#define ENGINE_HTTP_HTTPCONNECTIONIMPL_H

#include <array>
#include <atomic>
#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "HTTP/HttpConnectionSlots.h"
#include "HTTP/HttpReply.h"
#include "HTTP/HttpRequest.h"
#include "HTTP/HttpRequestParser.h"
#include "Types.h"

namespace Engine {
namespace HTTP {

class HttpRequestHandler;

// One accepted socket. Every completion handler and every state change runs
// in mStrand, so the members below need no lock; the operations callable from
// other threads (write, onRelease) only post into the strand. The object lives
// as long as a pending operation, the server's mNewConnection or a bridge
// holds a shared reference; dropping the last one closes the socket.
class HttpConnectionImpl : public std::enable_shared_from_this<HttpConnectionImpl> {
public:
    // Largest request head and body accepted; larger ones get 400 and 413.
    static constexpr size_t kMaxHeadBytes = 64 * 1024;
    static constexpr UInt64 kMaxBodyBytes = 1024 * 1024;

    // `requestTimeoutMs`: how long a request may take from its first byte to
    // its last, and how long a connection may wait for a request's first byte.
    HttpConnectionImpl(boost::asio::io_context& ioService, HttpRequestHandler* handler, UInt32 requestTimeoutMs);
    // Gives back the slot it holds, if its socket was not closed before.
    ~HttpConnectionImpl();

    HttpConnectionImpl(const HttpConnectionImpl&) = delete;
    HttpConnectionImpl& operator=(const HttpConnectionImpl&) = delete;

    boost::asio::ip::tcp::socket& socket() { return mSocket; }
    // Filled by the accept with the peer's address.
    boost::asio::ip::tcp::endpoint& peer() { return mPeer; }

    // Accept thread, once, after the accept completed and before any other
    // operation of this connection exists: keeps the slot the accept took in
    // `slots` for its peer (given back when its socket is closed or it is
    // destroyed) and starts reading, in the strand.
    void start(std::shared_ptr<HttpConnectionSlots> slots);
    // Any thread: queues the bytes of one reply behind earlier writes.
    void write(std::string bytes);
    // Any thread: the application released its handle.
    void onRelease();
    // Any thread after start(): the peer's address, read once at start.
    const std::string& remoteAddress() const { return mRemoteAddress; }

private:
    enum Phase { P_Head, P_Body, P_Handler, P_Closing, P_Done };
    enum WriteKind { WK_Interim, WK_Reply, WK_Refusal };

    struct PendingWrite {
        std::string bytes;
        WriteKind kind;
        // Taken from the request being answered when the reply is queued:
        // by the time it has gone out, a pipelined next request may already
        // have set the connection's own flag.
        bool closeAfter;
    };

    struct WriteDone;

    // Every private step below begins with it: the strand is what keeps the
    // members consistent without a lock.
    void assertInStrand() const { assert(mStrand.running_in_this_thread()); }

    // Begins reading the next request; `freshConnection` for the first.
    void startRequest(bool freshConnection);
    // The first request of a connection has nearly always arrived with the
    // connection itself: it is read at once, and the deadline's timer is only
    // started when the request is not whole.
    void readAvailable();
    void readSome();
    void onRead(const boost::system::error_code& error, size_t received);
    void feedHead(const char* data, size_t size);
    void feedBody(const char* data, size_t size);
    void onHeadComplete();
    void dispatch();
    void afterRelease();
    // The handle was released without an answer: the connection ends at
    // once, after what is already going out.
    void closeUnanswered();
    // Ends our side of the stream and drains the peer's before closing.
    void endSending();
    void refuse(HttpReply::StatusType status);
    void enqueue(std::string bytes, WriteKind kind);
    void writeNext();
    void onWrite(const boost::system::error_code& error);
    void drain();
    // Sets the deadline; the timer runs towards it only while a read waits.
    void setDeadline(UInt32 milliseconds);
    // Before each wait for the peer: makes sure the timer runs towards
    // mDeadline.
    void watchDeadline();
    // Starts the one wait, towards mDeadline.
    void armTimer();
    void onTimer(const boost::system::error_code& error);
    void cancelTimer();
    // Closes the socket and gives its slot back.
    void closeSocket();
    // The handler threw out of onRequest: the request ends here (see
    // HttpServer), whatever the handle it was given does later.
    void abandonRequest(const char* what);
    void giveBackSlot();

    boost::asio::strand<boost::asio::io_context::executor_type> mStrand;
    boost::asio::ip::tcp::socket mSocket;
    HttpRequestHandler* mHandler;
    std::array<char, 8192> mBuffer;
    HttpRequest mRequest;
    HttpRequestParser mRequestParser;
    bool mKeepAlive;

    // One wait at a time runs towards mDeadline; moving the deadline later
    // costs no timer operation, the wait re-arms itself when it ends early.
    // The wait holds a reference, so it is cancelled once the connection
    // will read no more. Made on the first wait: a connection whose request
    // arrives whole never needs it.
    std::optional<boost::asio::steady_timer> mTimer;
    std::chrono::steady_clock::time_point mDeadline;
    bool mTimerArmed;
    UInt32 mRequestTimeoutMs;
    Phase mPhase;
    size_t mHeadBytes;
    UInt64 mBodyLength;
    // Bytes received after the current request's body: the next request's.
    std::string mPending;
    // The write going out (while mWriting) and those queued behind it, in
    // order; the one going out stays in place, its bytes are being sent.
    PendingWrite mCurrentWrite;
    std::vector<PendingWrite> mQueuedWrites;
    bool mWriting;
    // A release made inside onRequest takes effect once onRequest returns,
    // so the request stays whole until then.
    bool mInHandler;
    bool mReleasedInHandler;
    // Whether the current request's reply was queued.
    bool mAnswered;
    // Set when the handler threw: the handle's write and release no longer
    // touch this connection.
    bool mAbandoned;
    UInt64 mDrained;
    boost::asio::ip::tcp::endpoint mPeer;
    std::string mRemoteAddress;
    std::shared_ptr<HttpConnectionSlots> mSlots;
};

typedef std::shared_ptr<HttpConnectionImpl> HttpConnectionImplPtr;

}  // namespace HTTP
}  // namespace Engine

#endif

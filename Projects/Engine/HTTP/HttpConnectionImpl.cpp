#include "HTTP/HttpConnectionImpl.h"

#include <cassert>
#include <cstring>
#include <exception>

#include "HTTP/HttpConnection.h"
#include "HTTP/HttpConnectionImplBridge.h"
#include "HTTP/HttpHeaderMatch.h"
#include "HTTP/HttpReplyWriter.h"
#include "HTTP/HttpRequestHandler.h"
#include "ConsoleLogger.h"

namespace Engine {
namespace HTTP {

namespace {
const char* const kKeepAliveValue = "Keep-Alive";
const char* const kCloseValue = "close";
// After a refusal the rest of what the peer sends is read and dropped for a
// short while before closing, so that our reply is not lost to a reset.
const UInt32 kDrainMs = 2000;
const UInt64 kMaxDrainBytes = 1024 * 1024;
const char* const kHandlerThrewLine = "Request %s from %s ended: its handler threw: %s.";
const char* const kUnknownException = "an exception that is not a std::exception";

ConsoleLogger& serverLogger()
{
    static ConsoleLogger logger("HttpServer");
    return logger;
}

// A body length must be plain decimal digits; anything else would let two
// readers of the stream disagree on where the body ends. Values past the body
// limit are reported as such without reading further digits into overflow.
enum LengthCheck { LC_Ok, LC_Malformed, LC_TooLarge };

LengthCheck readBodyLength(const std::string& text, UInt64 limit, UInt64& length)
{
    if (text.empty()) {
        return LC_Malformed;
    }
    UInt64 value = 0;
    bool tooLarge = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return LC_Malformed;
        }
        if (!tooLarge) {
            value = value * 10 + static_cast<UInt64>(c - '0');
            tooLarge = value > limit;
        }
    }
    length = value;
    return tooLarge ? LC_TooLarge : LC_Ok;
}
}  // namespace

HttpConnectionImpl::HttpConnectionImpl(boost::asio::io_context& ioService, HttpRequestHandler* handler,
                                       UInt32 requestTimeoutMs)
    : mStrand(boost::asio::make_strand(ioService)), mSocket(mStrand), mHandler(handler), mKeepAlive(true),
      mTimerArmed(false), mRequestTimeoutMs(requestTimeoutMs), mPhase(P_Head), mHeadBytes(0), mBodyLength(0),
      mWriting(false), mInHandler(false), mReleasedInHandler(false), mAnswered(false), mAbandoned(false), mDrained(0)
{}

HttpConnectionImpl::~HttpConnectionImpl()
{
    giveBackSlot();
}

void HttpConnectionImpl::start(std::shared_ptr<HttpConnectionSlots> slots)
{
    // The slot was taken by the accept; this connection gives it back when
    // its socket closes or it is destroyed, whichever comes first.
    mSlots = std::move(slots);
    boost::system::error_code error;
    mRemoteAddress = mPeer.address().to_string(error);
    // Lets a read take what has arrived without waiting. The asynchronous
    // operations would switch the socket to non-blocking anyway, so this
    // costs no extra call.
    mSocket.non_blocking(true, error);
    // Every step of a connection runs in its strand, the first one too.
    auto self = shared_from_this();
    boost::asio::dispatch(mStrand, [self] { self->startRequest(true); });
}

void HttpConnectionImpl::write(std::string bytes)
{
    // Runs at once when called from this connection's strand (a handler
    // answering inside onRequest), saving a trip through the scheduler.
    auto self = shared_from_this();
    boost::asio::dispatch(mStrand,
                          [self, bytes = std::move(bytes)]() mutable { self->enqueue(std::move(bytes), WK_Reply); });
}

void HttpConnectionImpl::onRelease()
{
    auto self = shared_from_this();
    boost::asio::dispatch(mStrand, [self] {
        if (self->mPhase != P_Handler) {
            return;
        }
        if (self->mInHandler) {
            self->mReleasedInHandler = true;
            return;
        }
        self->afterRelease();
    });
}

void HttpConnectionImpl::afterRelease()
{
    assertInStrand();
    assert(mPhase == P_Handler);
    if (!mAnswered && mSocket.is_open()) {
        closeUnanswered();
        return;
    }
    if (!mKeepAlive || !mSocket.is_open()) {
        mPhase = P_Done;
        cancelTimer();
        return;
    }
    mRequest.reset();
    mRequestParser.reset();
    startRequest(false);
}

void HttpConnectionImpl::closeUnanswered()
{
    assertInStrand();
    // Answers go out in the order of the requests: reading on would pair the
    // next answer with this request, and waiting would leave the peer
    // waiting for an answer that never comes.
    mKeepAlive = false;
    mPending.clear();
    mPhase = P_Closing;
    if (!mWriting) {
        endSending();
    }
    // Otherwise an earlier answer (or this request's interim reply) is still
    // going out: onWrite ends the stream once it has.
}

void HttpConnectionImpl::endSending()
{
    assertInStrand();
    boost::system::error_code ignored;
    mSocket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    drain();
}

void HttpConnectionImpl::startRequest(bool freshConnection)
{
    assertInStrand();
    mPhase = P_Head;
    mHeadBytes = 0;
    mBodyLength = 0;
    // Waiting for the first byte; bytes already here start the request now.
    setDeadline(mRequestTimeoutMs);
    if (mPending.empty()) {
        // A kept connection's next request rarely follows the reply at once:
        // trying to read it first would only cost a call.
        if (freshConnection) {
            readAvailable();
        } else {
            readSome();
        }
        return;
    }
    // Bytes that followed the previous request's body start this one. They
    // are fed from a fresh strand turn, so that a run of pipelined requests
    // does not nest one dispatch inside another.
    auto self = shared_from_this();
    boost::asio::post(mStrand, [self] {
        std::string pending;
        pending.swap(self->mPending);
        self->feedHead(pending.data(), pending.size());
    });
}

void HttpConnectionImpl::readAvailable()
{
    assertInStrand();
    boost::system::error_code error;
    size_t received = 0;
    if (mSocket.non_blocking()) {
        received = mSocket.read_some(boost::asio::buffer(mBuffer), error);
    } else {
        error = boost::asio::error::would_block;
    }
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
        readSome();
        return;
    }
    onRead(error, received);
}

void HttpConnectionImpl::readSome()
{
    assertInStrand();
    watchDeadline();
    auto self = shared_from_this();
    mSocket.async_read_some(boost::asio::buffer(mBuffer), [self](const boost::system::error_code& error,
                                                                 size_t received) { self->onRead(error, received); });
}

void HttpConnectionImpl::onRead(const boost::system::error_code& error, size_t received)
{
    assertInStrand();
    if (mPhase == P_Closing) {
        mDrained += received;
        if (error || mDrained > kMaxDrainBytes) {
            cancelTimer();
            closeSocket();
            return;
        }
        readSome();
        return;
    }
    if (error) {
        // The peer closed or the socket failed: nothing more to answer. A
        // reply still going out (to a peer that only closed its sending
        // side) is finished first; the socket closes with the last reference.
        cancelTimer();
        mPhase = P_Done;
        if (!mWriting) {
            closeSocket();
        }
        return;
    }
    if (mPhase != P_Head && mPhase != P_Body) {
        return;
    }
    // One deadline per request, from its first byte: later reads do not move
    // it, so a peer that trickles bytes cannot hold the connection.
    if (mPhase == P_Head && mHeadBytes == 0) {
        setDeadline(mRequestTimeoutMs);
    }
    if (mPhase == P_Head) {
        feedHead(mBuffer.data(), received);
    } else {
        feedBody(mBuffer.data(), received);
    }
}

void HttpConnectionImpl::feedHead(const char* data, size_t size)
{
    assertInStrand();
    assert(mPhase == P_Head);
    auto result = mRequestParser.parse(mRequest, data, data + size);
    mHeadBytes += static_cast<size_t>(result.second - data);
    if (result.first == HttpRequestParser::V_Malformed || mHeadBytes > kMaxHeadBytes) {
        refuse(HttpReply::ST_BadRequest);
        return;
    }
    if (result.first == HttpRequestParser::V_NeedMore) {
        readSome();
        return;
    }
    onHeadComplete();
}

void HttpConnectionImpl::onHeadComplete()
{
    assertInStrand();
    assert(mPhase == P_Head);
    if (findHeaderNoCase(mRequest, "transfer-encoding", "Transfer-Encoding") != nullptr) {
        refuse(HttpReply::ST_NotImplemented);
        return;
    }
    mBodyLength = 0;
    const std::string* lengthText = findHeaderNoCase(mRequest, "content-length", "Content-Length");
    if (lengthText != nullptr) {
        switch (readBodyLength(*lengthText, kMaxBodyBytes, mBodyLength)) {
        case LC_Malformed:
            refuse(HttpReply::ST_BadRequest);
            return;
        case LC_TooLarge:
            refuse(HttpReply::ST_RequestEntityTooLarge);
            return;
        case LC_Ok:
            break;
        }
    }

    // An absent header reads as "", which is neither value.
    const std::string* connection = findHeaderNoCase(mRequest, "connection", "Connection");
    if (mRequest.mVersionMajor == 0) {
        mKeepAlive = false;
    } else if (mRequest.mVersionMajor == 1 && mRequest.mVersionMinor == 0) {
        mKeepAlive = connection != nullptr && *connection == kKeepAliveValue;
    } else if (mRequest.mVersionMajor == 1) {
        mKeepAlive = connection == nullptr || *connection != kCloseValue;
    }

    // The parser handed over every byte after the head; only the announced
    // body belongs to this request, the rest to the next one.
    if (mRequest.mRequestBody.size() > mBodyLength) {
        mPending.assign(mRequest.mRequestBody, static_cast<size_t>(mBodyLength), std::string::npos);
        mRequest.mRequestBody.resize(static_cast<size_t>(mBodyLength));
    }
    if (mBodyLength > 0 && mRequest.needSendExpect()) {
        enqueue(kContinueReply, WK_Interim);
    }
    if (mRequest.mRequestBody.size() == mBodyLength) {
        dispatch();
        return;
    }
    mPhase = P_Body;
    readSome();
}

void HttpConnectionImpl::feedBody(const char* data, size_t size)
{
    assertInStrand();
    assert(mPhase == P_Body);
    const size_t missing = static_cast<size_t>(mBodyLength) - mRequest.mRequestBody.size();
    if (size > missing) {
        mPending.append(data + missing, size - missing);
        size = missing;
    }
    mRequest.mRequestBody.append(data, size);
    if (mRequest.mRequestBody.size() == mBodyLength) {
        dispatch();
        return;
    }
    readSome();
}

void HttpConnectionImpl::dispatch()
{
    assertInStrand();
    // Only a complete request, head or body last, is dispatched.
    assert(mPhase == P_Head || mPhase == P_Body);
    // A kept connection keeps its wait, which ignores the time spent with the
    // handler; any other reads no more.
    if (!mKeepAlive) {
        mPending.clear();
        cancelTimer();
    }
    if (mHandler == nullptr) {
        cancelTimer();
        closeSocket();
        mPhase = P_Done;
        return;
    }
    if (!mRequestParser.parseParameters(mRequest)) {
        // A path that cannot be decoded names no route.
        refuse(HttpReply::ST_BadRequest);
        return;
    }
    mPhase = P_Handler;
    HttpConnection* handle = new HttpConnection(new HttpConnectionImplBridge(shared_from_this()));
    // Keeps this object alive through a release inside onRequest.
    auto self = shared_from_this();
    mInHandler = true;
    mReleasedInHandler = false;
    mAnswered = false;
    // The last line of defence: a throw out of the application must end
    // this request, not the pool thread's event loop and with it the
    // process.
    try {
        mHandler->onRequest(handle, mRequest);
    } catch (const std::exception& error) {
        abandonRequest(error.what());
        return;
    } catch (...) {
        abandonRequest(nullptr);
        return;
    }
    mInHandler = false;
    if (mReleasedInHandler) {
        afterRelease();
    }
}

void HttpConnectionImpl::abandonRequest(const char* what)
{
    assertInStrand();
    mInHandler = false;
    mAbandoned = true;
    cancelTimer();
    serverLogger().error(kHandlerThrewLine, logText(mRequest.mUri).c_str(), mRemoteAddress.c_str(),
                         what != nullptr ? logText(what, strlen(what)).c_str() : kUnknownException);
    if (!mAnswered) {
        refuse(HttpReply::ST_InternalServerError);
        return;
    }
    // Answered before the throw: that answer goes out, then the connection
    // closes, since what the handler left undone is unknown.
    mKeepAlive = false;
    mPending.clear();
    mPhase = P_Done;
    if (!mWriting) {
        closeSocket();
        return;
    }
    mCurrentWrite.closeAfter = true;
    for (PendingWrite& queued : mQueuedWrites) {
        queued.closeAfter = true;
    }
}

void HttpConnectionImpl::refuse(HttpReply::StatusType status)
{
    assertInStrand();
    mKeepAlive = false;
    mPending.clear();
    mPhase = P_Closing;
    enqueue(serializeReply(HttpReply::stockReply(status)), WK_Refusal);
}

void HttpConnectionImpl::enqueue(std::string bytes, WriteKind kind)
{
    assertInStrand();
    if (kind == WK_Reply) {
        if (mAbandoned) {
            return;
        }
        mAnswered = true;
    }
    PendingWrite write{std::move(bytes), kind, !mKeepAlive};
    if (mWriting) {
        mQueuedWrites.push_back(std::move(write));
        return;
    }
    mCurrentWrite = std::move(write);
    writeNext();
}

// The completion of a write. A reply is mostly sent whole at once by the pool
// thread that starts it; marked as that thread's continuation, its completion
// stays queued on that thread instead of waking the other one.
struct HttpConnectionImpl::WriteDone {
    HttpConnectionImplPtr connection;

    void operator()(const boost::system::error_code& error, size_t) const { connection->onWrite(error); }
    friend bool asio_handler_is_continuation(WriteDone*) { return true; }
};

void HttpConnectionImpl::writeNext()
{
    assertInStrand();
    assert(!mWriting);
    mWriting = true;
    // The bytes stay in mCurrentWrite until the write completes; the
    // reference held by the handler keeps this object, and so them, alive.
    boost::asio::async_write(mSocket, boost::asio::buffer(mCurrentWrite.bytes), WriteDone{shared_from_this()});
}

void HttpConnectionImpl::onWrite(const boost::system::error_code& error)
{
    assertInStrand();
    assert(mWriting);
    mWriting = false;
    if (error) {
        // Nothing more can reach the peer: the socket closes now, not when a
        // deadline or the application's release drops the last reference.
        mQueuedWrites.clear();
        mPhase = P_Done;
        cancelTimer();
        closeSocket();
        return;
    }
    const WriteKind kind = mCurrentWrite.kind;
    const bool closeAfter = mCurrentWrite.closeAfter;
    boost::system::error_code ignored;
    if (kind == WK_Refusal || (mPhase == P_Closing && mQueuedWrites.empty())) {
        // A refusal, or the last write before a request released without an
        // answer: the peer sees the end of the stream at once.
        endSending();
    } else if (kind == WK_Reply && closeAfter) {
        if (mPhase == P_Done && mQueuedWrites.empty()) {
            // The handle is released and nothing follows: closing now sends
            // the same end of stream as shutting down and saves a call.
            closeSocket();
            return;
        }
        mSocket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
    if (!mQueuedWrites.empty()) {
        mCurrentWrite = std::move(mQueuedWrites.front());
        mQueuedWrites.erase(mQueuedWrites.begin());
        writeNext();
    }
}

void HttpConnectionImpl::drain()
{
    assertInStrand();
    mDrained = 0;
    setDeadline(kDrainMs);
    readSome();
}

void HttpConnectionImpl::setDeadline(UInt32 milliseconds)
{
    assertInStrand();
    mDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

void HttpConnectionImpl::watchDeadline()
{
    assertInStrand();
    if (mTimerArmed && mTimer->expiry() <= mDeadline) {
        return;
    }
    armTimer();
}

void HttpConnectionImpl::armTimer()
{
    assertInStrand();
    if (!mTimer) {
        mTimer.emplace(mStrand);
    }
    mTimerArmed = true;
    mTimer->expires_at(mDeadline);
    auto self = shared_from_this();
    mTimer->async_wait([self](const boost::system::error_code& error) { self->onTimer(error); });
}

void HttpConnectionImpl::onTimer(const boost::system::error_code& error)
{
    assertInStrand();
    if (error == boost::asio::error::operation_aborted && mTimerArmed) {
        // Superseded by an earlier deadline; that wait is pending.
        return;
    }
    mTimerArmed = false;
    if (error || (mPhase != P_Head && mPhase != P_Body && mPhase != P_Closing)) {
        return;
    }
    if (std::chrono::steady_clock::now() < mDeadline) {
        armTimer();
        return;
    }
    // Idle or stalled too long, or a refused peer that keeps sending.
    closeSocket();
}

void HttpConnectionImpl::cancelTimer()
{
    assertInStrand();
    // No wait runs unless one was armed: a cancelled one already ends.
    if (!mTimerArmed) {
        return;
    }
    mTimerArmed = false;
    mTimer->cancel();
}

void HttpConnectionImpl::closeSocket()
{
    assertInStrand();
    boost::system::error_code ignored;
    mSocket.close(ignored);
    // The descriptor is gone, so is the slot, even while the application
    // still holds the handle.
    giveBackSlot();
}

void HttpConnectionImpl::giveBackSlot()
{
    if (mSlots) {
        mSlots->giveBack(mPeer.address());
        mSlots.reset();
    }
}

}  // namespace HTTP
}  // namespace Engine

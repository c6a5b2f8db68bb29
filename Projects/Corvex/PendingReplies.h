#ifndef CORVEX_PENDINGREPLIES_H
#define CORVEX_PENDINGREPLIES_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ConsoleLogger.h"
#include "HTTP/HttpConnection.h"
#include "HTTP/HttpReply.h"
#include "OwnedHandle.h"
#include "Types.h"

// HTTP callers of a payment worker waiting for the answer that its database
// work decides (a channel notification being stored, a web order serial).
// Each waits at most `waitMs` from the moment it is added: then a keeper
// thread of its own answers it with the fallback reply given when it was
// added (a channel's failure text, so that the channel sends the payment
// again; an empty order serial). The bound thus holds whatever the worker
// thread is doing meanwhile: a call that hangs on a stalled database, a
// reconnection to a server that does not answer, the entries queued before.
// Each caller is answered exactly once, by answer() or by the keeper,
// whichever takes its connection first; the connection is released then.
//
// Threads: add on HTTP I/O threads; isWaiting and answer on the worker
// thread; the keeper thread answers late callers. mMutex guards the table and
// the stop flag; it is a leaf lock, held only to add, look up or take an
// entry, never while a reply is written or a line logged.
class PendingReplies {
public:
    typedef Engine::UInt64 Ticket;

    // Starts the keeper thread. `logTag` names the component in its lines.
    PendingReplies(Engine::UInt64 waitMs, const char* logTag);
    // Stops the keeper, then answers every caller still waiting with its
    // fallback.
    ~PendingReplies();
    PendingReplies(const PendingReplies&) = delete;
    PendingReplies& operator=(const PendingReplies&) = delete;

    // Takes over `connection`. Should the keeper answer it, it writes
    // `fallback`, then logs `lateLine` as an error and `answeredLine` (when
    // not empty) as a plain line.
    Ticket add(Engine::HTTP::OwnedHttpConnection connection, const Engine::HTTP::HttpReply& fallback,
               const std::string& lateLine, const std::string& answeredLine);
    // Whether the caller still waits: false once it was answered.
    bool isWaiting(Ticket ticket);
    // Writes `reply` to a caller still waiting and releases its connection:
    // true. False when it had been answered already (by the keeper, with its
    // fallback); nothing is written then.
    bool answer(Ticket ticket, const Engine::HTTP::HttpReply& reply);

private:
    // Answers every caller still waiting with its fallback, at once (the
    // worker is going away: `lateLine` is not logged).
    void answerAll();

    typedef std::chrono::steady_clock Clock;

    struct Waiting {
        Clock::time_point mDeadline;
        Engine::HTTP::OwnedHttpConnection mConnection;
        Engine::HTTP::HttpReply mFallback;
        std::string mLateLine;
        std::string mAnsweredLine;
    };

    void keep();
    void answerLate(Waiting& waiting, bool late);

    const Clock::duration mWait;
    std::mutex mMutex;
    std::condition_variable mChanged;
    // By ticket, which is also the order of the deadlines.
    std::map<Ticket, Waiting> mWaiting;
    Ticket mNextTicket = 1;
    bool mStop = false;
    Engine::ConsoleLogger mLogger;
    // Last: it starts once everything it uses is there.
    std::thread mKeeper;
};

#endif

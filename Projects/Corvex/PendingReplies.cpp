/*
 * Keeps HTTP callers waiting on worker results, each under a deadline of mWait after add. A keeper
 * thread answers the expired ones with their fallback. Whichever of answer() or the keeper removes
 * an entry from mWaiting first writes the reply.
 */
#include "PendingReplies.h"

#include <list>
#include <utility>

PendingReplies::PendingReplies(Engine::UInt64 waitMs, const char* logTag)
    : mWait(std::chrono::milliseconds(waitMs)), mLogger(logTag), mKeeper([this] { keep(); })
{}

PendingReplies::~PendingReplies()
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // mStop is set under the lock so that keep() cannot check it and then miss the notify.
        // answerAll runs after join, so no keeper remains to race it.
        mStop = true;
    }
    mChanged.notify_all();
    mKeeper.join();
    answerAll();
}

PendingReplies::Ticket PendingReplies::add(Engine::HTTP::OwnedHttpConnection connection,
                                           const Engine::HTTP::HttpReply& fallback, const std::string& lateLine,
                                           const std::string& answeredLine)
{
    Ticket ticket = 0;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        ticket = mNextTicket++;
        // Read under the lock, so that deadlines grow with the tickets and
        // the keeper only ever looks at the first entry.
        Waiting& waiting = mWaiting[ticket];
        waiting.mDeadline = Clock::now() + mWait;
        waiting.mConnection = std::move(connection);
        waiting.mFallback = fallback;
        waiting.mLateLine = lateLine;
        waiting.mAnsweredLine = answeredLine;
    }
    mChanged.notify_all();
    return ticket;
}

bool PendingReplies::isWaiting(Ticket ticket)
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mWaiting.count(ticket) != 0;
}

bool PendingReplies::answer(Ticket ticket, const Engine::HTTP::HttpReply& reply)
{
    Engine::HTTP::OwnedHttpConnection connection;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        auto found = mWaiting.find(ticket);
        if (found == mWaiting.end()) {
            return false;
        }
        // The connection is moved out under the lock and written after it is released. Removing
        // the entry is what stops the keeper from also answering.
        connection = std::move(found->second.mConnection);
        mWaiting.erase(found);
    }
    // An empty connection is skipped, but the call still counts as answered and returns true.
    if (connection) {
        connection->write(reply);
    }
    return true;
}

void PendingReplies::answerAll()
{
    std::map<Ticket, Waiting> all;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // The swap empties the table under the lock; the writes happen after it is released.
        all.swap(mWaiting);
    }
    for (auto& entry : all) {
        // Not late: the worker is going away.
        answerLate(entry.second, false);
    }
}

void PendingReplies::keep()
{
    std::unique_lock<std::mutex> guard(mMutex);
    while (!mStop) {
        if (mWaiting.empty()) {
            // Waits with nothing to watch until add() or the destructor notifies.
            mChanged.wait(guard);
            continue;
        }
        const Clock::time_point deadline = mWaiting.begin()->second.mDeadline;
        if (Clock::now() < deadline) {
            // Wakes at the first deadline, or earlier when notified, then checks everything again.
            mChanged.wait_until(guard, deadline);
            continue;
        }
        std::list<Waiting> late;
        const Clock::time_point now = Clock::now();
        // Deadlines grow with the tickets, so every expired entry sits at the front; collection
        // stops at the first one not yet due.
        while (!mWaiting.empty() && mWaiting.begin()->second.mDeadline <= now) {
            late.push_back(std::move(mWaiting.begin()->second));
            mWaiting.erase(mWaiting.begin());
        }
        // Written without the lock: the worker may answer others meanwhile.
        guard.unlock();
        for (Waiting& waiting : late) {
            answerLate(waiting, true);
        }
        guard.lock();
    }
}

void PendingReplies::answerLate(Waiting& waiting, bool late)
{
    if (waiting.mConnection) {
        waiting.mConnection->write(waiting.mFallback);
        // The reset releases the connection, so a waiter is never written twice.
        waiting.mConnection.reset();
    }
    if (late) {
        mLogger.error("%s", waiting.mLateLine.c_str());
    }
    if (!waiting.mAnsweredLine.empty()) {
        mLogger.log("%s", waiting.mAnsweredLine.c_str());
    }
}

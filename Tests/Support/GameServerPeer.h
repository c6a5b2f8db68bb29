#ifndef TESTS_GAMESERVERPEER_H
#define TESTS_GAMESERVERPEER_H

#include <cstdint>
#include <optional>
#include <string>

#include "LzwDecoder.h"
#include "TestPorts.h"

// A game server as the TCP service sees it, for end-to-end tests: connects to
// 127.0.0.1, sends plain frames (2-byte little-endian length of the whole
// frame, then the payload) and decodes every received frame with its own LZW
// decoder, whose dictionary lives as long as the connection. Every wait is
// bounded by its time-out. Used from one thread at a time.
class GameServerPeer {
public:
    GameServerPeer();
    ~GameServerPeer();

    GameServerPeer(const GameServerPeer&) = delete;
    GameServerPeer& operator=(const GameServerPeer&) = delete;

    // Connects to 127.0.0.1:port. receiveBufferBytes > 0 shrinks the socket's
    // receive buffer first (a peer that will stop reading).
    bool connect(uint16_t port, int receiveBufferBytes = 0);

    // Sends one plain frame holding payload.
    bool sendFrame(const std::string& payload);
    // Sends bytes as they are: split, coalesced or malformed frames.
    bool sendRaw(const std::string& bytes);

    // Waits up to timeoutMs for one whole frame and returns its decoded
    // payload; nothing on time-out, on close, or when the frame does not
    // decode (which puts the peer out of step for good).
    std::optional<std::string> receiveFrame(int timeoutMs = 2000);
    // The payload of the last frame received, as it came (the code stream).
    const std::string& lastRawFrame() const { return mLastRaw; }
    // Times the decoder's dictionary was renumbered so far.
    int dictionaryRebuilds() const { return mDecoder.rebuilds(); }

    // Waits up to timeoutMs for the service to close the connection, keeping
    // any bytes that arrive meanwhile for receiveFrame.
    bool isClosed(int timeoutMs = 0);
    void close();

    // The socket, for a test that waits on many peers at once.
    int fd() const { return mFd; }

private:
    // Reads what is there, waiting up to timeoutMs for the first byte.
    void fill(int timeoutMs);

    int mFd;
    bool mEof;
    std::string mPending;
    std::string mLastRaw;
    LzwDecoder mDecoder;
};

// A plain frame as a game server writes it: the 2-byte little-endian length
// of the whole frame, then the payload (at most 65,533 bytes).
std::string plainFrame(const std::string& payload);

#endif

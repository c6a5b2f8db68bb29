#ifndef ENGINE_NETSERVER_H
#define ENGINE_NETSERVER_H

#include <string>
#include <vector>

#include "Types.h"

namespace Engine {
namespace Net {

enum ServerEvent {
    SE_Connected = 512,
    SE_Disconnected = 513,
};

// Raised on the service's compress thread with no service lock held, so it
// may take the application's own locks.
typedef void (*ServerCallback)(void* param, Int32 clientID, Int32 event);

class ServerImpl;

// The game-server side of a program: listens on a TCP port, gives each
// admitted connection a client ID (1, 2, 3, ...; never -1), hands the
// application each inbound frame whole and sends each outbound packet as one
// frame, LZW-compressed per connection when compression is on. The lines
// "New connection: %d" and "Close connection: %d" print the connection's
// slot, counted from 0, not its client ID.
//
// Lock order: the application's locks, then the service's connection-list
// mutex, then the connection pool's mutex, then a ring's lock.
class Server {
public:
    // Nothing listens yet. Ring sizes are in bytes; logData writes NetLogs
    // records of every chunk sent and received.
    Server(Int32 maxClient, Int32 maxPackSize, Int32 maxSendSize, Int32 maxRecvSize, bool logData, bool useCompress);
    // Stops the compress thread, which closes every connection (with
    // SE_Disconnected callbacks), then the socket threads.
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // A game-server port takes logins that the peers do not prove, so it is
    // closed to everyone but the listed addresses, and a connection that does
    // not log in soon is closed before idle sockets can fill the client limit.
    static constexpr UInt32 kLoginTimeoutMs = 30 * 1000;

    // Called once by the owner before startService.
    void setCallback(void* param, ServerCallback callback);
    // Called by the owner before startService. Only peers whose IPv4 address
    // (dotted decimal) is listed are taken; any other connection is closed at
    // once, never admitted, and logged (the 1st, 101st, 201st ... refusal).
    // False, changing nothing, when an entry is not an IPv4 address. Without
    // this call every address is taken, and startService logs a warning.
    bool setAllowedAddresses(const std::vector<std::string>& addresses);
    // Called by the owner before startService: an admitted connection that
    // setLoggedIn has not marked within `ms` is closed (with its
    // SE_Disconnected) and logged. 0, the default, sets no deadline.
    void setLoginTimeout(UInt32 ms);
    // Called by the owner: listens on all interfaces at port and starts the
    // service threads. False when either fails.
    bool startService(UInt16 port);
    // Called from the application's threads; takes the connection-list
    // mutex. The client has logged in: its login deadline no longer applies.
    // 0, or -1 when the client is unknown.
    Int32 setLoggedIn(Int32 clientID);

    // Called from one application thread at a time (the main loop); takes
    // the connection-list mutex. The payload of the client's oldest complete
    // inbound frame, valid until the next recvData call for any client; null
    // when there is none or the client is unknown or closing.
    void* recvData(Int32 clientID, Int32& length);
    // Largest packet that sendDataDirect takes; a longer one is refused.
    static const Int32 kMaxPacketLength = 32751;

    // Called from the application's threads; takes the connection-list
    // mutex. Queues one packet: 0 when queued (or length is 0), -1 on failure.
    // Longer than kMaxPacketLength: -1, with an error line.
    Int32 sendDataDirect(Int32 clientID, const void* data, Int32 length);
    // Called from any application thread; takes the connection-list mutex.
    // Marks the connection for closing: 0, or -1 when unknown or closing.
    Int32 shutdownClient(Int32 clientID);

private:
    ServerImpl* mImpl;
};

}  // namespace Net
}  // namespace Engine

#endif

#ifndef ENGINE_NET_COMPRESSTHREAD_H
#define ENGINE_NET_COMPRESSTHREAD_H

#include <memory>
#include <thread>
#include <vector>

#include "Compress.h"
#include "Thread.h"
#include "Timer.h"
#include "Types.h"

namespace Engine {
namespace Net {

class Network;
class ServerImpl;
struct Connection;

// Admits accepted connections, compresses every outgoing frame with the
// connection's own coder, closes connections and raises all callbacks,
// always with no service lock held.
class CompressThread : public Thread {
public:
    static const Int32 MaxCompressors = 10000;

    CompressThread(ServerImpl* server, Network* network, Int32 maxClient, bool useCompress);
    ~CompressThread() override;
    void run() override;

private:
    friend class ServerImpl;

    // Each step below runs on this thread alone (run() records it): the
    // coders, the buffers and the admission and closing order rely on it.
    Int32 createConnect();
    void closeConnection(Int32 slot, bool pause);
    // Moves the complete frames of one connection's pack ring into its send
    // ring as compressed frames, as far as the send ring has room.
    void packCompress(Connection& connection, Int32 slot);
    bool onOwnThread() const { return mOwner == std::this_thread::get_id(); }

    ServerImpl* mServer;
    Network* mNetwork;
    Int32 mMaxClient;
    bool mUseCompress;
    std::vector<std::unique_ptr<Compress>> mCompress;
    std::unique_ptr<char[]> mCompressedBuffer;
    std::unique_ptr<char[]> mUnCompressedBuffer;
    Timer mTimer;
    // Written by run() on its own thread before any step; only compared there.
    std::thread::id mOwner;
};

}  // namespace Net
}  // namespace Engine

#endif

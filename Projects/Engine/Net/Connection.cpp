/*
 * Resets a pool record for reuse: empties whichever of its rings exist, then marks it closed.
 */
#include "Net/Connection.h"

namespace Engine {
namespace Net {

void Connection::clear()
{
    if (mPackBuffer) {
        mPackBuffer->clear();
    }
    if (mSendBuffer) {
        mSendBuffer->clear();
    }
    if (mRecvBuffer) {
        mRecvBuffer->clear();
    }
    mStatus.store(CS_Close);
}

}  // namespace Net
}  // namespace Engine

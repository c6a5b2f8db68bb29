// Corvex's decoder of game-server messages on any frame. Beyond memory
// safety: an accepted message is exactly its kind's fixed part plus the
// lengths it announces, and its texts are what those bytes say (a fixed field
// ends at its first zero byte or after 64 bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "GameProtocol.h"

namespace {

// The fixed text field at offset as a receiver must read it.
std::string fieldAt(const std::string& frame, size_t offset)
{
    const std::string field = frame.substr(offset, kTextFieldSize);
    return field.substr(0, field.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) {
        return 0;
    }
    // A copy of exactly the frame's bytes, so a read past it is seen.
    const std::string frame(reinterpret_cast<const char*>(data), size);
    GameMessage message;
    if (!parseGameMessage(frame.data(), static_cast<Engine::Int32>(frame.size()), message)) {
        return 0;
    }
    FUZZ_CHECK(static_cast<Engine::UInt8>(frame[0]) == message.mKind);
    switch (message.mKind) {
    case PC2S_Login:
        FUZZ_CHECK(size == sizeof(PC2SLogin));
        break;
    case PC2S_OrderPurchased:
        FUZZ_CHECK(size == sizeof(PC2SOrderPurchased) + message.mTransactionID.size());
        FUZZ_CHECK(frame.compare(sizeof(PC2SOrderPurchased), std::string::npos, message.mTransactionID) == 0);
        break;
    case PC2S_CheckPlayerOrderPurchased:
        FUZZ_CHECK(size ==
                   sizeof(PC2SCheckPlayerOrderPurchased) + message.mOrderSerial.size() + message.mReceipt.size());
        FUZZ_CHECK(frame.substr(sizeof(PC2SCheckPlayerOrderPurchased)) == message.mOrderSerial + message.mReceipt);
        FUZZ_CHECK(message.mAccount == fieldAt(frame, 2) && message.mName == fieldAt(frame, 66));
        break;
    case PC2S_GetOrderSerial:
        FUZZ_CHECK(size == sizeof(PC2SGetOrderSerial) + message.mProductID.size());
        FUZZ_CHECK(frame.substr(sizeof(PC2SGetOrderSerial)) == message.mProductID);
        FUZZ_CHECK(message.mAccount == fieldAt(frame, 2) && message.mName == fieldAt(frame, 66));
        break;
    case PC2S_CheckPlayerUnfinishedOrder:
        FUZZ_CHECK(size == sizeof(PC2SCheckPlayerUnfinishedOrder));
        FUZZ_CHECK(message.mAccount == fieldAt(frame, 1) && message.mName == fieldAt(frame, 65));
        break;
    default:
        FUZZ_CHECK(false);
    }
    return 0;
}

#ifndef CORVEX_GAMEPROTOCOL_H
#define CORVEX_GAMEPROTOCOL_H

#include <string>
#include <vector>

#include "PaySystem.h"
#include "PayType.h"
#include "Types.h"

// Messages between Corvex and the game servers: packed little-endian
// structures, one per frame, whose first byte is the kind. Fixed text fields
// are 64 bytes; variable texts follow the fixed part in the order each
// message states, announced by 32-bit length fields.
//
// The structures are laid over the wire bytes directly, which holds on the
// little-endian hosts the servers run on.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "game-server messages are little-endian");

enum PC2SProtocol {
    PC2S_Unknown = 0,
    PC2S_Login = 1,
    PC2S_OrderPurchased = 2,
    PC2S_CheckPlayerOrderPurchased = 3,
    PC2S_GetOrderSerial = 4,
    PC2S_CheckPlayerUnfinishedOrder = 5,
};

enum CX2CProtocol {
    CX2C_Unknown = 0,
    CX2C_Login = 1,
    CX2C_OrderPurchased = 2,
    CX2C_GetOrderSerial = 3,
};

const size_t kTextFieldSize = 64;

#pragma pack(push, 1)
struct PC2SLogin {
    Engine::UInt8 mProtocol;
    Engine::Int32 mServerID;
};

struct PC2SOrderPurchased {
    Engine::UInt8 mProtocol;
    Engine::Int8 mPayType;
    Engine::Int8 mHandled;
    Engine::Int32 mTransactionIDLength;
};

struct PC2SCheckPlayerOrderPurchased {
    Engine::UInt8 mProtocol;
    Engine::Int8 mPayType;
    char mAccount[kTextFieldSize];
    char mName[kTextFieldSize];
    Engine::Int32 mOrderSerialLength;
    Engine::Int32 mReceiptLength;
};

struct PC2SGetOrderSerial {
    Engine::UInt8 mProtocol;
    Engine::Int8 mPayType;
    char mAccount[kTextFieldSize];
    char mName[kTextFieldSize];
    Engine::Int32 mProductIDLength;
};

struct PC2SCheckPlayerUnfinishedOrder {
    Engine::UInt8 mProtocol;
    char mAccount[kTextFieldSize];
    char mName[kTextFieldSize];
};

struct CX2CLogin {
    Engine::UInt8 mProtocol;
    Engine::Int32 mResult;
    Engine::Int32 mProductNum;
};

struct ProductInfo {
    Engine::Int8 mPayType;
    Engine::Int32 mProductIDLength;
    Engine::Int32 mGoldMoney;
    Engine::Int32 mPrice;
};

struct CX2COrderPurchased {
    Engine::UInt8 mProtocol;
    Engine::Int8 mResult;
    Engine::Int8 mPayType;
    char mAccount[kTextFieldSize];
    char mName[kTextFieldSize];
    Engine::Int32 mProductIDLength;
    Engine::Int32 mOrderSerialLength;
    Engine::Int32 mTransactionIDLength;
    Engine::Int32 mMoney;
};

struct CX2CGetOrderSerial {
    Engine::UInt8 mProtocol;
    Engine::Int8 mPayType;
    char mAccount[kTextFieldSize];
    char mName[kTextFieldSize];
    Engine::Int32 mOrderSerialLength;
    Engine::Int32 mProductIDLength;
};
#pragma pack(pop)

static_assert(sizeof(PC2SLogin) == 5, "wire size");
static_assert(sizeof(PC2SOrderPurchased) == 7, "wire size");
static_assert(sizeof(PC2SCheckPlayerOrderPurchased) == 138, "wire size");
static_assert(sizeof(PC2SGetOrderSerial) == 134, "wire size");
static_assert(sizeof(PC2SCheckPlayerUnfinishedOrder) == 129, "wire size");
static_assert(sizeof(CX2CLogin) == 9, "wire size");
static_assert(sizeof(ProductInfo) == 13, "wire size");
static_assert(sizeof(CX2COrderPurchased) == 147, "wire size");
static_assert(sizeof(CX2CGetOrderSerial) == 138, "wire size");

// One incoming message whose kind and lengths checked out; the texts are
// copied out of the frame (a fixed field ends at its first zero byte).
struct GameMessage {
    PC2SProtocol mKind = PC2S_Unknown;
    Engine::Int32 mServerID = 0;
    Engine::Int8 mPayType = 0;
    Engine::Int8 mHandled = 0;
    std::string mAccount;
    std::string mName;
    std::string mTransactionID;
    std::string mOrderSerial;
    std::string mReceipt;
    std::string mProductID;
};

// One entry of the login answer's product list.
struct ProductEntry {
    PayType mPayType;
    std::string mProductID;
    Engine::Int32 mGoldMoney;
    Engine::Int32 mPrice;
};

// False (the message is to be ignored) unless the kind is 1 to 5, the frame
// holds the kind's fixed part, every announced length is 0 or more and the
// total is exactly the fixed part plus those lengths (summed in 64 bits).
bool parseGameMessage(const char* data, Engine::Int32 length, GameMessage& message);

std::string buildLoginAnswer(Engine::Int32 result, const std::vector<ProductEntry>& products);
std::string buildOrderPurchased(const PaySystem::Result& result, PayType payType);
std::string buildOrderSerialAnswer(const PaySystem::OrderSerialResult& result, PayType payType);

#endif

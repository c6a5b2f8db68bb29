/*
 * Converts between game-server frames and in-memory values. parseGameMessage switches on the first
 * byte, copies the packed fixed part with readFixed, and requires with exactTotal that the frame
 * end exactly where the announced texts end; only then does it slice the texts from the tail. Each
 * builder fills a packed head, appends its raw bytes, and then appends the texts in the order the
 * receiver expects. readText and writeText convert the 64-byte text fields in each direction.
 */
#include "GameProtocol.h"

#include <algorithm>
#include <cstring>

namespace {

// A fixed text field as received: up to its first zero byte, at most 64 bytes.
std::string readText(const char (&field)[kTextFieldSize])
{
    const void* zero = memchr(field, 0, kTextFieldSize);
    // For example, "abc" followed by zeros gives 3 bytes. A field with no zero byte is kept whole
    // at 64 bytes.
    size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : kTextFieldSize;
    return std::string(field, length);
}

// A fixed text field as sent: at most 63 bytes, then zeros to the end.
void writeText(char (&field)[kTextFieldSize], const std::string& text)
{
    memset(field, 0, kTextFieldSize);
    // Text longer than 63 bytes is cut, so the field always ends in at least one zero. For
    // example, a 70-byte name is sent as its first 63 bytes and one zero.
    memcpy(field, text.data(), std::min(text.size(), kTextFieldSize - 1));
}

template <typename T>
bool readFixed(const char* data, Engine::Int32 length, T& out)
{
    if (length < static_cast<Engine::Int32>(sizeof(T))) {
        return false;
    }
    // Copying into a local structure avoids unaligned reads of the packed fields. The size test is
    // the only check made here.
    memcpy(&out, data, sizeof(T));
    return true;
}

// True when every announced length is non-negative and the frame is exactly
// the fixed part plus them; computed in 64 bits so no sum can wrap.
bool exactTotal(Engine::Int32 frameLength, size_t fixedSize, std::initializer_list<Engine::Int32> lengths)
{
    // For example, a CheckPlayerOrderPurchased frame announcing 10 and 200 bytes must be exactly
    // 138 + 10 + 200 = 348 bytes. Two lengths near INT32_MAX cannot wrap past this test.
    Engine::Int64 total = static_cast<Engine::Int64>(fixedSize);
    for (Engine::Int32 l : lengths) {
        if (l < 0) {
            return false;
        }
        total += l;
    }
    return total == frameLength;
}

template <typename T>
void append(std::string& out, const T& fixed)
{
    // The packed structure's bytes go out as they lie in memory, which the header's little-endian
    // assertion makes the wire order.
    out.append(reinterpret_cast<const char*>(&fixed), sizeof(T));
}

}  // namespace

bool parseGameMessage(const char* data, Engine::Int32 length, GameMessage& message)
{
    // At least one byte is needed before the kind at data[0] can be read.
    if (data == nullptr || length < 1) {
        return false;
    }
    const char* tail = nullptr;
    switch (static_cast<Engine::UInt8>(data[0])) {
    case PC2S_Login: {
        PC2SLogin m;
        // The empty length list requires the frame to be exactly the 5-byte fixed part; trailing
        // bytes reject the frame.
        if (!readFixed(data, length, m) || !exactTotal(length, sizeof(m), {})) {
            return false;
        }
        message.mKind = PC2S_Login;
        message.mServerID = m.mServerID;
        return true;
    }
    case PC2S_OrderPurchased: {
        PC2SOrderPurchased m;
        if (!readFixed(data, length, m) || !exactTotal(length, sizeof(m), {m.mTransactionIDLength})) {
            return false;
        }
        tail = data + sizeof(m);
        message.mKind = PC2S_OrderPurchased;
        message.mPayType = m.mPayType;
        message.mHandled = m.mHandled;
        // Only the fields of the kind found are assigned; the others keep whatever the caller's
        // `message` already held.
        message.mTransactionID.assign(tail, static_cast<size_t>(m.mTransactionIDLength));
        return true;
    }
    case PC2S_CheckPlayerOrderPurchased: {
        PC2SCheckPlayerOrderPurchased m;
        if (!readFixed(data, length, m) || !exactTotal(length, sizeof(m), {m.mOrderSerialLength, m.mReceiptLength})) {
            return false;
        }
        tail = data + sizeof(m);
        message.mKind = PC2S_CheckPlayerOrderPurchased;
        message.mPayType = m.mPayType;
        message.mAccount = readText(m.mAccount);
        message.mName = readText(m.mName);
        message.mOrderSerial.assign(tail, static_cast<size_t>(m.mOrderSerialLength));
        // The receipt starts right after the order serial. The exact-total check guarantees that
        // both lie within the frame.
        message.mReceipt.assign(tail + m.mOrderSerialLength, static_cast<size_t>(m.mReceiptLength));
        return true;
    }
    case PC2S_GetOrderSerial: {
        PC2SGetOrderSerial m;
        if (!readFixed(data, length, m) || !exactTotal(length, sizeof(m), {m.mProductIDLength})) {
            return false;
        }
        tail = data + sizeof(m);
        message.mKind = PC2S_GetOrderSerial;
        message.mPayType = m.mPayType;
        message.mAccount = readText(m.mAccount);
        message.mName = readText(m.mName);
        message.mProductID.assign(tail, static_cast<size_t>(m.mProductIDLength));
        return true;
    }
    case PC2S_CheckPlayerUnfinishedOrder: {
        PC2SCheckPlayerUnfinishedOrder m;
        if (!readFixed(data, length, m) || !exactTotal(length, sizeof(m), {})) {
            return false;
        }
        message.mKind = PC2S_CheckPlayerUnfinishedOrder;
        message.mAccount = readText(m.mAccount);
        message.mName = readText(m.mName);
        return true;
    }
    // Kind 0 and every kind above 5 are rejected.
    default:
        return false;
    }
}

std::string buildLoginAnswer(Engine::Int32 result, const std::vector<ProductEntry>& products)
{
    CX2CLogin head;
    head.mProtocol = CX2C_Login;
    head.mResult = result;
    head.mProductNum = static_cast<Engine::Int32>(products.size());
    std::string out;
    append(out, head);
    for (const ProductEntry& p : products) {
        ProductInfo info;
        // Each product adds 13 fixed bytes plus its ID bytes. Two products with IDs of 4 and 6
        // bytes make an answer of 9 + 17 + 19 = 45 bytes.
        info.mPayType = static_cast<Engine::Int8>(p.mPayType);
        info.mProductIDLength = static_cast<Engine::Int32>(p.mProductID.size());
        info.mGoldMoney = p.mGoldMoney;
        info.mPrice = p.mPrice;
        append(out, info);
        out += p.mProductID;
    }
    return out;
}

std::string buildOrderPurchased(const PaySystem::Result& result, PayType payType)
{
    CX2COrderPurchased m;
    m.mProtocol = CX2C_OrderPurchased;
    // The result code is sent as one signed byte.
    m.mResult = static_cast<Engine::Int8>(result.mResult);
    m.mPayType = static_cast<Engine::Int8>(payType);
    writeText(m.mAccount, result.mAccount);
    writeText(m.mName, result.mName);
    m.mProductIDLength = static_cast<Engine::Int32>(result.mProductID.size());
    m.mOrderSerialLength = static_cast<Engine::Int32>(result.mOrderSerial.size());
    m.mTransactionIDLength = static_cast<Engine::Int32>(result.mTransactionID.size());
    m.mMoney = result.mMoney;
    std::string out;
    append(out, m);
    // Not the order of the length fields: serial, transaction, product.
    out += result.mOrderSerial;
    out += result.mTransactionID;
    out += result.mProductID;
    return out;
}

std::string buildOrderSerialAnswer(const PaySystem::OrderSerialResult& result, PayType payType)
{
    CX2CGetOrderSerial m;
    m.mProtocol = CX2C_GetOrderSerial;
    m.mPayType = static_cast<Engine::Int8>(payType);
    writeText(m.mAccount, result.mAccount);
    writeText(m.mName, result.mName);
    m.mOrderSerialLength = static_cast<Engine::Int32>(result.mOrderSerial.size());
    m.mProductIDLength = static_cast<Engine::Int32>(result.mProductID.size());
    std::string out;
    append(out, m);
    // Here the texts follow the order of the length fields: the order serial first, then the
    // product ID.
    out += result.mOrderSerial;
    out += result.mProductID;
    return out;
}

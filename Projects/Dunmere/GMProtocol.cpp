/*
 * Decodes game-server login and command-answer frames and encodes login-answer, command and
 * heartbeat frames at fixed byte offsets after the one-byte kind. Each parser checks the whole
 * length before reading, so every fixed-offset read stays inside the frame.
 */
#include "GMProtocol.h"

#include <cstring>

using Engine::Int32;
using Engine::Int64;

namespace {

const size_t kTextField = 64;

// Takes the four bytes least significant first: bytes 01 02 00 00 give 513.
Int32 readInt32(const char* data)
{
    Engine::UInt32 value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    }
    return static_cast<Int32>(value);
}

void putInt32(std::string& out, Int32 value)
{
    Engine::UInt32 bits = static_cast<Engine::UInt32>(value);
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((bits >> (8 * i)) & 0xffu);
    }
}

// Stops after 64 bytes when the field holds no NUL.
std::string textField(const char* data)
{
    return std::string(data, strnlen(data, kTextField));
}

}  // namespace

bool parseLogin(const char* data, Int32 length, GMC2SLogin& login)
{
    if (data == nullptr || length != kGMC2SLoginSize) {
        return false;
    }
    // Layout: kind, server ID at 1, 64-byte name at 5, 69 bytes in all.
    login.mServerID = readInt32(data + 1);
    login.mServerName = textField(data + 5);
    return true;
}

bool parseCommandAnswer(const char* data, Int32 length, GMC2SCommand& command)
{
    if (data == nullptr || length < kGMC2SCommandHeadSize) {
        return false;
    }
    // Layout: kind, 64-byte serial at 1, signed result byte at 65, JSON length at 66, JSON from
    // 70; a 75-byte frame needs length 5.
    const Int32 jsonLength = readInt32(data + 66);
    if (jsonLength < 0 || static_cast<Int64>(kGMC2SCommandHeadSize) + jsonLength != static_cast<Int64>(length)) {
        return false;
    }
    command.mSerialID = textField(data + 1);
    command.mResult = static_cast<GMResult>(static_cast<Engine::Int8>(data[65]));
    const char* json = data + kGMC2SCommandHeadSize;
    command.mJsonData.assign(json, strnlen(json, static_cast<size_t>(jsonLength)));
    return true;
}

std::string buildLoginAnswer(Int32 result)
{
    std::string out(1, static_cast<char>(DMR2C_Login));
    putInt32(out, result);
    return out;
}

std::string buildCommand(const GMData& data)
{
    std::string out(1, static_cast<char>(DMR2C_Command));
    std::string serial = data.mSerialID.substr(0, kTextField - 1);
    serial.resize(kTextField, '\0');
    out += serial;
    putInt32(out, static_cast<Int32>(data.mAction));
    putInt32(out, static_cast<Int32>(data.mJsonData.size()));
    out += data.mJsonData;
    return out;
}

std::string buildHeartBeat()
{
    return std::string(1, static_cast<char>(DMR2C_HeartBeat));
}

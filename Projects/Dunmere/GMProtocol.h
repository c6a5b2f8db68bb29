#ifndef DUNMERE_GMPROTOCOL_H
#define DUNMERE_GMPROTOCOL_H

#include <string>

#include "GMDefine.h"
#include "Types.h"

// The messages between the GM server and the game servers: one message per
// packet frame, fields packed without gaps, integers little-endian, the kind
// in the first byte.

enum GMC2SProtocol {
    GMC2S_Unknown = 0,
    GMC2S_Login = 1,
    GMC2S_Command = 2,
    GMC2S_HeartBeat = 3,
};

enum DMR2CProtocol {
    DMR2C_Unknown = 0,
    DMR2C_Login = 1,
    DMR2C_Command = 2,
    DMR2C_HeartBeat = 3,
};

const Engine::Int32 kGMC2SLoginSize = 69;
const Engine::Int32 kGMC2SCommandHeadSize = 70;
const Engine::Int32 kGMC2SHeartBeatSize = 1;
const Engine::Int32 kDMR2CCommandHeadSize = 73;
const Engine::Int32 kDMR2CLoginAccepted = 1;
const Engine::Int32 kDMR2CLoginRefused = 2;

struct GMC2SLogin {
    Engine::Int32 mServerID = 0;
    // Up to the first NUL of the 64-byte field.
    std::string mServerName;
};

struct GMC2SCommand {
    std::string mSerialID;
    GMResult mResult = GMR_Ok;
    // Up to the first NUL, if the text holds one.
    std::string mJsonData;
};

// False when the length does not match the message's size exactly (the
// command's length field is checked in 64 bits; a negative one is refused).
bool parseLogin(const char* data, Engine::Int32 length, GMC2SLogin& login);
bool parseCommandAnswer(const char* data, Engine::Int32 length, GMC2SCommand& command);

std::string buildLoginAnswer(Engine::Int32 result);
// The serial ID is cut to 63 bytes; the last byte of its field is always 0.
std::string buildCommand(const GMData& data);
std::string buildHeartBeat();

#endif

#ifndef TESTS_GMWIREBYTES_H
#define TESTS_GMWIREBYTES_H

#include <cstdint>
#include <optional>
#include <string>

class GameServerPeer;

// The GM server's game-server messages as a game server writes and reads
// them, built by their documented offsets independently of the server's own
// code (see WireBytes for the field encodings). Owner's thread.
namespace GMWireBytes {

// A login (kind 1): the server ID and the server's name in 64 bytes.
std::string loginFrame(int32_t serverID, const std::string& name);
// A game server's answer to a command (kind 2): the command's serial ID in 64
// bytes, the result byte, the text's length and the text.
std::string answerFrame(const std::string& serialID, int8_t result, const std::string& json);

// A DMR2CCommand: kind 2, the serial ID in 64 bytes ending in a zero byte, the
// action, the text's length and the text.
struct Command {
    std::string serialID;
    int32_t action = 0;
    std::string json;
};
// Reads a command; records a test failure when its kind, its serial field or
// its length is wrong.
Command parseCommand(const std::string& frame);
// The next command `peer` receives, or nothing when none came in time.
std::optional<Command> receiveCommand(GameServerPeer& peer, int timeoutMs = 5000);

}  // namespace GMWireBytes

#endif

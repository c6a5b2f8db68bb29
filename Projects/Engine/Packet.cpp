/*
 * Holds the shared error logger used by packet code to report a broken packet state.
 */
#include "Packet.h"

#include "ConsoleLogger.h"

namespace Engine {

namespace PacketDetail {

namespace {
const char* const kErrorStateLine = "Fuck!";
}

void logErrorState()
{
    // The logger is a function-local static, created on the first error.
    static ConsoleLogger console("Packet");
    console.error("%s", kErrorStateLine);
}

}  // namespace PacketDetail

}  // namespace Engine

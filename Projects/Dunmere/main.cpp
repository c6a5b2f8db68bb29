/*
 * Starts the server and runs it, shutting down on failed startup.
 */
#include "Dunmere.h"

int main(int argc, char** argv)
{
    Dunmere dunmere;
    if (!dunmere.startup(argc, argv)) {
        dunmere.onShutdown();
        return -1;
    }
    dunmere.run();
    return 0;
}

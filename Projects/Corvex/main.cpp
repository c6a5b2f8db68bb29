/*
 * Starts the program and runs its loop; a failed start-up returns -1.
 */
#include "Corvex.h"

int main(int argc, char** argv)
{
    Corvex corvex;
    if (!corvex.startup(argc, argv)) {
        corvex.onShutdown();
        return -1;
    }
    corvex.run();
    return 0;
}

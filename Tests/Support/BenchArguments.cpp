#include "BenchArguments.h"

#include <cstdlib>

namespace BenchArguments {

int positive(int argc, char** argv, int index, int fallback)
{
    if (argc <= index) {
        return fallback;
    }
    const int value = std::atoi(argv[index]);
    return value > 0 ? value : fallback;
}

}  // namespace BenchArguments

/*
 * Turns benchmark arguments into a positive number with a fallback, or into an absolute path
 * resolved by realpath.
 */
#include "BenchArguments.h"

#include <cstdlib>

namespace BenchArguments {

int positive(int argc, char** argv, int index, int fallback)
{
    if (argc <= index) {
        return fallback;
    }
    const int value = std::atoi(argv[index]);
    // atoi yields 0 on non-numeric text, so "abc" and "-3" both give fallback.
    return value > 0 ? value : fallback;
}

std::string absolutePath(const char* path)
{
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        return std::string();
    }
    const std::string absolute = resolved;
    free(resolved);
    return absolute;
}

}  // namespace BenchArguments

#ifndef TESTS_SUPPORT_BENCHARGUMENTS_H
#define TESTS_SUPPORT_BENCHARGUMENTS_H

#include <string>

// Command-line arguments of the benchmark programs. Main thread.
namespace BenchArguments {

// The absolute path of an existing file, since the programs a benchmark
// starts run in working folders of their own; "" when there is no such file.
std::string absolutePath(const char* path);

// argv[index] read as a number when it is there and above 0, else fallback.
int positive(int argc, char** argv, int index, int fallback);

}  // namespace BenchArguments

#endif

#ifndef TESTS_SUPPORT_BENCHARGUMENTS_H
#define TESTS_SUPPORT_BENCHARGUMENTS_H

// Command-line numbers of the benchmark programs. Main thread.
namespace BenchArguments {

// argv[index] read as a number when it is there and above 0, else fallback.
int positive(int argc, char** argv, int index, int fallback);

}  // namespace BenchArguments

#endif

#ifndef TESTS_README_EXAMPLE_H
#define TESTS_README_EXAMPLE_H

#include <optional>
#include <string>

// The worked examples of README.md in hex, read back so that a test can hold
// them against what the servers' own encoders produce: the document cannot
// drift from the wire.
namespace ReadmeExample {

// The bytes of the hex block that follows the line "<!-- wire example: NAME -->"
// of README.md: its indented lines, each a decimal offset, the bytes in hex
// and, after "|", words for the reader. Records a test failure and returns
// nothing when the file, the marker or a well-formed block is missing, or
// when an offset is not the number of bytes before it.
std::optional<std::string> hexBlock(const std::string& name);

// Bytes as lines of the same form, 16 to a line: what a failed comparison
// prints.
std::string hexLines(const std::string& bytes);

}  // namespace ReadmeExample

#endif

// Standard output that cannot be written (a full disk or device, a closed
// descriptor) is an error of the command, not a silent cut; standard input
// that cannot be read is not an empty input.
#ifndef VORRASK_TOOLS_STANDARD_OUTPUT_H
#define VORRASK_TOOLS_STANDARD_OUTPUT_H

#include <string>

namespace vtool {

// Opens /dev/null on standard input, output or error where the caller
// closed them, for reading on output and error and for writing on input:
// the files the command opens cannot take their numbers, and every
// read and write of them fails as it would on the closed descriptor.
void keep_standard_streams_open();

// WorkError ("standard input: cannot read: REASON") where standard input
// was closed when the command started, or is a directory: reads of either
// fail, which a stream tells no better than an end of input.
void check_standard_input();

// WorkError ("standard output: cannot write ...") once a write to
// std::cout has failed; long outputs call it per line to stop early.
void check_standard_output(const std::string& what = "");

// Flushes std::cout and the C stream under it and checks that every byte
// went out; WorkError naming `what` (the output that was lost) otherwise.
void finish_standard_output(const std::string& what = "");

}  // namespace vtool

#endif

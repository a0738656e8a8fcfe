// Standard output that cannot be written (a full disk or device, a closed
// descriptor) is an error of the command, not a silent cut; standard input
// that cannot be read is not an empty input.
#ifndef VORRASK_TOOLS_STANDARD_OUTPUT_H
#define VORRASK_TOOLS_STANDARD_OUTPUT_H

#include <cstddef>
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

// Writes n bytes at p to the standard output descriptor, every write
// checked: WorkError ("standard output: cannot write WHAT: reason").
void write_standard_output(const char* p, std::size_t n, const std::string& what);

// A document that goes to standard output only when it is whole (a GeoJSON
// FeatureCollection, which a reader cannot use cut short): kept in memory
// up to a bound, beyond it in a temporary file (in TMPDIR, else /tmp;
// removed from the folder at once, so it goes when the process does).
// Nothing reaches standard output unless write_out() is called.
class WholeOutput {
public:
    explicit WholeOutput(std::string what);
    ~WholeOutput();
    WholeOutput(const WholeOutput&) = delete;
    WholeOutput& operator=(const WholeOutput&) = delete;

    void append(const char* p, std::size_t n);
    void append(const std::string& text) { append(text.data(), text.size()); }
    // The whole document to standard output, every write checked.
    void write_out();

private:
    static constexpr std::size_t kMemoryBytes = std::size_t(4) << 20;
    void spill();
    std::string what_;
    std::string memory_;
    int fd_ = -1;
    std::string dir_;
};

}  // namespace vtool

#endif

// Input and output streams of the command-line tools: a file or, for "-",
// standard input or output, read and written in pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class StreamInput {
public:
    StreamInput() = default;
    ~StreamInput();
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // "-" is standard input. False with a reason in Error().
    bool Open(const std::string& path);
    // Up to `size` bytes; fewer only at the end or on an error (see Failed).
    size_t Read(uint8_t* data, size_t size);
    bool Failed() const { return failed; }
    const std::string& Error() const { return error; }
    // Size of a regular file, -1 when unknown (a pipe or a terminal).
    int64_t TotalBytes() const { return total; }
    uint64_t BytesRead() const { return done; }
    const std::string& Name() const { return name; }

private:
    std::FILE* file = nullptr;
    bool owned = false;
    bool failed = false;
    std::string error, name;
    int64_t total = -1;
    uint64_t done = 0;
};

// Output: a file, or standard output for "-". Writing to standard output
// moves what the program itself prints there (the engine's diagnostic
// lines) to standard error, so that the stream stays clean.
class StreamOutput {
public:
    StreamOutput() = default;
    ~StreamOutput();
    StreamOutput(const StreamOutput&) = delete;
    StreamOutput& operator=(const StreamOutput&) = delete;

    bool Open(const std::string& path);
    // False once a write failed; later writes do nothing.
    bool Write(const void* data, size_t size);
    bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Flushes and closes; false when that or an earlier write failed.
    bool Close();
    bool Failed() const { return failed; }
    // The reader went away (a closed pipe).
    bool BrokenPipe() const { return brokenPipe; }
    const std::string& Error() const { return error; }
    const std::string& Name() const { return name; }

private:
    void Fail(int code);

    std::FILE* file = nullptr;
    bool failed = false, brokenPipe = false;
    std::string error, name;
};

// Whether standard error is a terminal.
bool StandardErrorIsTerminal();

// lmdecode FILE: decodes an elementary stream the way the filter does and
// writes the pictures it would deliver.
#pragma once

#include <string>

struct DecodeOptions {
    std::string input;          // "-": standard input
    std::string output;         // empty: write no picture stream; "-": standard output
    std::string format = "y4m"; // y4m, or a raw format: yuy2 uyvy yv12 rgb555 rgb565 rgb24 rgb32
    bool bottomUp = false;      // RGB rows stored bottom-up, as for a positive biHeight
    int ppmPicture = -1;        // write this picture (0 = first written) as a PPM image
    std::string ppmOutput;      // where; default "picture<N>.ppm"
    bool plainOnly = false;     // clear the MMX bit: plain transforms, quantiser, converters
    bool quiet = false;         // no progress line and no summary
};

// Exit status of a decode that stopped because the reader of the output
// went away (a closed pipe): 128 + SIGPIPE, as a shell reports a process
// that the signal ended.
constexpr int kBrokenPipeStatus = 141;

// Returns the exit status: 0 when the stream was decoded (even with damage),
// 1 with a message when nothing could be decoded or a file cannot be used,
// kBrokenPipeStatus when the output pipe was closed.
int RunDecodeMode(const DecodeOptions& options);

// True when name is a format RunDecodeMode accepts.
bool IsDecodeFormat(const std::string& name);

// lmdecode FILE: decodes an elementary stream the way the filter does and
// writes the pictures it would deliver.
#pragma once

#include <string>

struct DecodeOptions {
    std::string input;
    std::string output;       // empty: write no picture stream
    std::string format = "y4m"; // y4m, or a raw format: yuy2 uyvy yv12 rgb555 rgb565 rgb24 rgb32
    bool bottomUp = false;    // RGB rows stored bottom-up, as for a positive biHeight
    int ppmPicture = -1;      // write this picture (0 = first written) as a PPM image
    std::string ppmOutput;    // where; default "picture<N>.ppm"
    bool plainOnly = false;   // clear the MMX bit: plain transforms, quantiser, converters
};

// Returns the exit status: 0 when the stream was decoded (even with damage),
// 1 with a message when nothing could be decoded or a file cannot be used.
int RunDecodeMode(const DecodeOptions& options);

// True when name is a format RunDecodeMode accepts.
bool IsDecodeFormat(const std::string& name);

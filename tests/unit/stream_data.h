// Committed test streams of tests/streams/data (made by ffmpeg, see
// COMMANDS.md there) and picture headers for the tests of the filter logic.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wintypes.h"

// A 40-byte picture header of one plane.
inline BITMAPINFOHEADER TestBitmapHeader(int32_t width, int32_t height, DWORD compression,
                                         WORD bits) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    return h;
}

inline std::vector<uint8_t> ReadTestStream(const std::string& name) {
    std::vector<uint8_t> data;
    const std::string path = std::string(LM_SOURCE_DIR) + "/tests/streams/data/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            data.insert(data.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return data;
}

// Offset of the n-th (0 = first) start code with the given code, or the size.
inline size_t NthStartCode(const std::vector<uint8_t>& s, uint8_t code, int n) {
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code && n-- == 0)
            return i;
    return s.size();
}

// A picture header of the given coding type at the n-th picture start code.
inline size_t NthPicture(const std::vector<uint8_t>& s, uint32_t type, int n) {
    for (size_t i = 0; i + 5 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0 &&
            ((s[i + 5] >> 3) & 7) == type && n-- == 0)
            return i;
    return s.size();
}

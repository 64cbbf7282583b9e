/*
 * Reads a file in 64 KiB pieces until fread returns 0, so its size need not be known beforehand.
 */
#include "stream_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

bool ReadStreamFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    data.clear();
    bool ok = true;
    // Growing the vector can throw bad_alloc; it is caught here so that the file is still closed
    // below.
    try {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            data.insert(data.end(), chunk, chunk + n);
        if (std::ferror(file)) {
            error = std::strerror(errno);
            ok = false;
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        ok = false;
    }
    std::fclose(file);
    return ok;
}

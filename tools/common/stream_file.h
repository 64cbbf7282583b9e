// Whole-file input for the command-line tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the file at path into data. On failure returns false with a
// one-line reason in error.
bool ReadStreamFile(const std::string& path, std::vector<uint8_t>& data, std::string& error);

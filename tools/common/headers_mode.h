// lmdecode --headers: one line per sequence, GOP and picture header.
#pragma once

#include <string>

// Walks the stream in the file picture by picture through the header phase
// and prints the headers to standard output. Returns the process exit status:
// 0 when the whole stream was walked, 1 when the file cannot be read, holds
// no sequence header or picture, or ends inside a header.
int RunHeadersMode(const std::string& path);

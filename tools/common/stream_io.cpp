/*
 * Wraps C stdio streams so that a named file and "-" go through the same calls, with the
 * descriptor functions that differ between Windows and POSIX behind small helpers. Open comes
 * first; until it succeeds, reads return 0 and writes return false. A read or write error sets a
 * flag that stays set and stops further transfers. Output is buffered, so a write error may first
 * show in Close, whose result matters as much as that of Write.
 */
#include "stream_io.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
int Dup(int fd) { return _dup(fd); }
int Dup2(int from, int to) { return _dup2(from, to); }
void Binary(int fd) { _setmode(fd, _O_BINARY); }
std::FILE* FdOpen(int fd, const char* mode) { return _fdopen(fd, mode); }
int64_t FileSize(std::FILE* f) {
    struct _stati64 st;
    if (_fstati64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    return int64_t(st.st_size);
}
#else
int Dup(int fd) { return dup(fd); }
int Dup2(int from, int to) { return dup2(from, to); }
void Binary(int) {}
std::FILE* FdOpen(int fd, const char* mode) { return fdopen(fd, mode); }
int64_t FileSize(std::FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}
#endif

} // namespace

StreamInput::~StreamInput() {
    if (owned && file)
        std::fclose(file);
}

bool StreamInput::Open(const std::string& path) {
    if (path == "-") {
        name = "standard input";
        Binary(fileno(stdin));
        file = stdin;
    } else {
        name = path;
        file = std::fopen(path.c_str(), "rb");
        if (!file) {
            error = std::strerror(errno);
            return false;
        }
        // Only a stream opened here is closed by the destructor; stdin is left open.
        owned = true;
    }
    total = FileSize(file);
    return true;
}

size_t StreamInput::Read(uint8_t* data, size_t size) {
    if (failed || !file)
        return 0;
    size_t got = 0;
    while (got < size) {
        errno = 0;
        const size_t n = std::fread(data + got, 1, size - got, file);
        got += n;
        // Zero bytes means the end or an error, and ferror tells which. Bytes from earlier rounds
        // are still counted and returned.
        if (n == 0) {
            if (std::ferror(file)) {
                failed = true;
                error = std::strerror(errno ? errno : EIO);
            }
            break;
        }
    }
    done += got;
    return got;
}

StreamOutput::~StreamOutput() { Close(); }

bool StreamOutput::Open(const std::string& path) {
    if (path == "-") {
        name = "standard output";
        // Text already buffered must leave through the original descriptor before the redirection,
        // or it would come out on standard error.
        std::fflush(stdout);
        // The pictures go to a copy of the standard output descriptor; the
        // descriptor itself then refers to standard error.
        const int fd = Dup(fileno(stdout));
        if (fd < 0 || Dup2(fileno(stderr), fileno(stdout)) < 0) {
            error = std::strerror(errno);
            return false;
        }
        Binary(fd);
        file = FdOpen(fd, "wb");
    } else {
        name = path;
        file = std::fopen(path.c_str(), "wb");
    }
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
#ifdef SIGPIPE
    // A closed pipe shows as EPIPE on the write, so that it can end the
    // decode with its own status.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return true;
}

void StreamOutput::Fail(int code) {
    // The first error is kept, so a later one in Close cannot replace the reason or the
    // broken-pipe flag.
    if (failed)
        return;
    failed = true;
    brokenPipe = code == EPIPE;
    error = std::strerror(code ? code : EIO);
}

bool StreamOutput::Write(const void* data, size_t size) {
    if (failed || !file)
        return false;
    errno = 0;
    if (std::fwrite(data, 1, size, file) != size) {
        Fail(errno);
        return false;
    }
    return true;
}

bool StreamOutput::Printf(const char* format, ...) {
    if (failed || !file)
        return false;
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the full length even when it cuts the text: for 300 characters n is 300,
    // but the buffer holds 255 and a terminator, so 255 are written.
    return n >= 0 && Write(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
}

bool StreamOutput::Close() {
    if (!file)
        return !failed;
    errno = 0;
    if (std::fflush(file) != 0)
        Fail(errno);
    errno = 0;
    if (std::fclose(file) != 0)
        Fail(errno);
    // With the pointer null, a second Close, such as the destructor's, only reports the stored
    // result.
    file = nullptr;
    return !failed;
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

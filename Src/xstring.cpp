/*
 * Holds narrow strings whose text lives in counted heap blocks, so copies share one block and the
 * last holder frees it. An assignment never edits a block: it builds a new one, releases the old
 * and then points at the new. Strings set from null share one static block, told apart by its
 * address. Separately, trace lines are assembled in a stack buffer and sent to the debugger
 * output, and paths are cut into drive, folder, name and extension.
 */
#include "xstring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "xlib.h"

namespace {

// The shared empty representation: never freed, recognised by its address.
struct EmptyBlock {
    CxStringRep head;
    char text[4];
};
EmptyBlock emptyBlock = {{13, 0, 0}, {0}};

CxStringRep* EmptyRep() {
    return &emptyBlock.head;
}

// A representation for n characters: n + 13 bytes, one reference, no text.
// Null when the heap refuses or n + 13 does not fit in 32 bits.
CxStringRep* MakeRep(size_t n) {
    if (n > UINT32_MAX - 13)
        return nullptr;
    void* block = std::malloc(n + 13);
    if (!block)
        return nullptr;
    CxStringRep* rep = static_cast<CxStringRep*>(block);
    rep->allocated = static_cast<uint32_t>(n + 13);
    rep->references = 1;
    rep->length = 0;
    rep->Chars()[0] = 0;
    return rep;
}

} // namespace

CxString::CxString(const char* text) : rep(EmptyRep()) {
    ++rep->references;
    if (!TryAssign(text)) {
        // The destructor does not run for an object whose constructor throws, so the count taken
        // on the empty block is given back here.
        Drop();
        CX_THROW(kCxMemoryError, kCxErrNoMemory);
    }
}

CxString::CxString(const CxString& other) : rep(other.rep) {
    ++rep->references;
}

CxString& CxString::operator=(const CxString& other) {
    CxStringRep* held = other.rep;
    // Counting the new block before the old one is dropped keeps self-assignment working: a count
    // of 1 goes to 2 and back to 1 instead of reaching 0 and freeing the text.
    ++held->references;
    Drop();
    rep = held;
    return *this;
}

CxString::~CxString() {
    Drop();
}

bool CxString::TryAssign(const char* text) noexcept {
    CxStringRep* next;
    if (!text) {
        next = EmptyRep();
        ++next->references;
    } else {
        const size_t n = std::strlen(text);
        next = MakeRep(n);
        if (!next)
            return false;
        std::memcpy(next->Chars(), text, n + 1);
        next->length = static_cast<uint32_t>(n);
    }
    // The copy is complete before the old block goes, so text may point into this string's own
    // characters, and a failed allocation leaves the old text in place.
    Drop();
    rep = next;
    return true;
}

void CxString::Assign(const char* text) {
    if (!TryAssign(text))
        CX_THROW(kCxMemoryError, kCxErrNoMemory);
}

const char* CxString::Text() const {
    return rep == EmptyRep() ? nullptr : rep->Chars();
}

const CxStringRep* CxString::EmptyRepresentation() {
    return EmptyRep();
}

// Leaves rep null, so a caller that goes on using the string must set it again at once.
void CxString::Drop() noexcept {
    if (--rep->references == 0 && rep != EmptyRep())
        std::free(rep);
    rep = nullptr;
}

CxTraceSink::~CxTraceSink() {}

CxTraceSink* CxTraceSinkInstance;
uint32_t CxTraceMask = 0xFFFFFFFF;

void CxTrace(uint32_t level, const char* format, va_list arguments) {
    if ((level & CxTraceMask) == 0)
        return;
    // "Trace: " (7) + the longest prefixes (11 + 14) + 1023 message characters + terminator.
    char line[1100];
    char scratch[sizeof line];
    std::strcpy(line, "Trace: ");
    // The prefixes fit: the line holds at most "Trace: " before them.
    auto prefix = [&](const char* form) {
        std::strcpy(scratch, line);
        if (std::snprintf(line, sizeof line, form, scratch) < 0)
            line[0] = 0;
    };
    // A level of 0x20001 matches in both chains and puts "Trace: Entering Function" before the
    // message.
    if (level & kCxTraceEnter)
        prefix("%sEntering ");
    else if (level & kCxTraceExit)
        prefix("%sExiting  ");
    if (level & kCxTraceFunction)
        prefix("%sFunction    ");
    else if (level & kCxTraceConstructor)
        prefix("%sConstructor ");
    else if (level & kCxTraceDestructor)
        prefix("%sDestructor  ");
    char message[1024];
    std::vsnprintf(message, sizeof message, format, arguments);
    std::strcat(line, message);
    CxPlatformDebugOutput(line);
}

void CxTraceMessage(const char* format, ...) {
    if (!CxTraceSinkInstance)
        return;
    va_list arguments;
    va_start(arguments, format);
    CxTrace(kCxTraceMessage, format, arguments);
    va_end(arguments);
}

namespace {

// Copies [begin, end) into out (size bytes with terminator), cut to fit.
void CopyPart(char* out, uint32_t size, const char* begin, const char* end) {
    if (!out)
        return;
    size_t n = static_cast<size_t>(end - begin);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, begin, n);
    out[n] = 0;
}

} // namespace

void CxSplitPath(const char* path, char* drive, char* folder, char* name, char* extension) {
    if (!path || (path[0] == '\\' && path[1] == '\\'))
        return;
    const char* p = path;
    if (p[0] != 0 && p[1] == ':') {
        CopyPart(drive, kCxMaxDrive, p, p + 2);
        p += 2;
    } else {
        CopyPart(drive, kCxMaxDrive, p, p);
    }
    const char* end = p + std::strlen(p);
    const char* nameStart = p;
    const char* dot = nullptr;
    for (const char* q = p; q < end; ++q) {
        if (*q == '\\' || *q == '/') {
            nameStart = q + 1;
            // A separator discards any dot seen so far, so "\a.b\c" has the name "c" and no
            // extension, while "x.tar.gz" splits at its last dot into "x.tar" and ".gz".
            dot = nullptr;
        } else if (*q == '.') {
            dot = q;
        }
    }
    if (!dot)
        dot = end;
    CopyPart(folder, kCxMaxFolder, p, nameStart);
    CopyPart(name, kCxMaxName, nameStart, dot);
    CopyPart(extension, kCxMaxExtension, dot, end);
}

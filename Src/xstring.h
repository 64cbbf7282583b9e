// Reference-counted narrow string, trace output and path splitting.
#pragma once

#include <cstdarg>
#include <cstdint>

// One heap block: 12 bytes of counts, then length + 1 bytes of text.
// allocated = length + 13 for every block but the shared empty one, which
// keeps allocated 13 whatever its users.
struct CxStringRep {
    uint32_t allocated;
    uint32_t references;
    uint32_t length;

    char* Chars() { return reinterpret_cast<char*>(this) + kHeaderSize; }
    static constexpr uint32_t kHeaderSize = 12;
};

class CxString {
public:
    CxString(const char* text = nullptr); // throws 0x1D0003 when out of memory
    CxString(const CxString& other);      // shares the representation
    CxString& operator=(const CxString& other);
    virtual ~CxString();

    // Replaces the text; null gives the shared empty representation. Throws
    // 0x1D0003 / 0x80001000 when out of memory, keeping the old text.
    void Assign(const char* text);
    // As Assign, but reports an allocation failure by returning false and
    // throws nothing (used while an exception is being reported).
    bool TryAssign(const char* text) noexcept;

    // The characters; null while the shared empty representation is held.
    const char* Text() const;
    uint32_t Length() const { return rep->length; }
    const CxStringRep* Representation() const { return rep; }
    static const CxStringRep* EmptyRepresentation();

private:
    void Drop() noexcept;
    CxStringRep* rep;
};

// Trace level bits.
enum : uint32_t {
    kCxTraceEnter = 0x1,
    kCxTraceExit = 0x2, // only when kCxTraceEnter is clear
    kCxTraceMessage = 0x10000,
    kCxTraceFunction = 0x20000,
    kCxTraceConstructor = 0x40000, // only when kCxTraceFunction is clear
    kCxTraceDestructor = 0x80000,  // only when both above are clear
};

// Present from the first library start to the last stop; trace messages are
// written only while it exists.
class CxTraceSink {
public:
    virtual ~CxTraceSink();
};

extern CxTraceSink* CxTraceSinkInstance;
extern uint32_t CxTraceMask; // 0xFFFFFFFF

// One line "Trace: " + level prefixes + the message (at most 1023
// characters) to the debugger output, when level & CxTraceMask is not 0.
void CxTrace(uint32_t level, const char* format, va_list arguments);
// CxTrace at kCxTraceMessage while the trace sink exists.
[[gnu::format(printf, 1, 2)]] void CxTraceMessage(const char* format, ...);

// Out-buffer sizes of CxSplitPath, terminator included; longer parts are cut.
enum : uint32_t {
    kCxMaxDrive = 3,
    kCxMaxFolder = 256,
    kCxMaxName = 256,
    kCxMaxExtension = 256,
};

// Splits "C:\dir\file.ext" into "C:", "\dir\", "file" and ".ext" (either
// slash separates folders); any out buffer may be null. A path beginning
// with two backslashes (a network path) is not split and no buffer is written.
void CxSplitPath(const char* path, char* drive, char* folder, char* name, char* extension);

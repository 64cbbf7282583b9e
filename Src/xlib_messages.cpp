// Message tables of the core library's error texts, by category.
#include "xlib_messages.h"

#include <cstddef>

namespace {

// One row of a message table. The text points to constant data with static lifetime, so a pointer
// handed out by a lookup stays valid for the whole run and must not be freed.
struct ErrorText {
    // Compared as a full 32-bit value. Codes that an API returns as a signed number, such as a
    // negative HRESULT, have to reach the lookup converted to uint32_t, which keeps the bit
    // pattern.
    uint32_t code;
    const char* text;
};

// The array is taken by reference so that its length N is deduced from the table itself. A table
// therefore needs no end marker and no separate count, and a row can be added anywhere without
// touching other code. The caller supplies the fallback, which lets each category name itself when
// a code is not listed.
template <size_t N>
const char* Lookup(const ErrorText (&table)[N], uint32_t code, const char* fallback) {
    // A plain scan from the first row, so the rows need not be sorted. If a code were listed
    // twice, the earlier row would win and the later one would never be reached.
    for (const ErrorText& row : table)
        if (row.code == code)
            return row.text;
    // The fallback does not contain the code. Since the exception prints only this text, an
    // unlisted code has to be read from the exception's code field.
    return fallback;
}

// Texts for categories 2 and 3, the ones selected by kCxLibraryError, kCxQuietError and
// kCxMemoryError. A new kCxErr constant in xlib.h needs a row here, or it is reported with the
// generic fallback. The status values returned by CxLibraryStart share some of these numbers but
// not their meaning: it returns 0x80000003 when the trace sink cannot be made, whereas this table
// reads that code as a value out of range, so a start result should not be looked up here.
const ErrorText kLibraryTexts[] = {
    {0, "No error"},
    {0x80000000, "Unhandled condition has occurred. Please report this problem to Halvorn Inc."},
    {0x80000001, "Object instance creation has failed"},
    {0x80000002, "Operation was cancelled asynchronously"},
    {0x80000003, "Value is out of valid range"},
    {0x80000004, "Ptr is not memory-aligned"},
    {0x80000005, "Size is not memory-aligned"},
    {0x80000006, "End of file was reached"},
    {0x80000007, "An invalid parameter was passed to a function"},
    {0x80000008, "File is truncated"},
    {0x80000009,
     "A function that must only be called once in an object's lifetime was called again"},
    {0x8000000A, "Not enough free space on disk"},
    {0x8000000B, "RIFF file format is not supported in this version."},
    {0x8000000C, "MPEG Transport file format is not supported in this version."},
    {0x8000000D, "MPEG Program (or System) file format is not supported in this version."},
    {0x8000000E, "MPEG Audio elementary streams are not supported in this version."},
    {0x8000000F, "MPEG Video elementary streams are not supported in this version."},
    {0x80000010, "File format is not recognized"},
    {0x80000100, "Current pixel depth is not supported"},
    {0x80000200, "Intel x86 architecture is required"},
    {0x80000201, "DirectX version 3 or better is required"},
    {0x80000202, "MMX support is required"},
    {0x80000300, "MPEG video parsing error"},
    {0x80000301, "No VideoCD data found"},
    {0x80001000, "A memory allocation has failed"},
};

// Windows structured exception codes, for category 1. Some numbers also occur among the library
// codes with another meaning: 0x80000003 is a breakpoint here and an out-of-range value there, so
// a code says nothing without its category. There is no row for 0, which therefore gives the
// fallback. Long texts are split into adjacent literals that the compiler joins without adding
// anything, so the blank before a closing quote is what keeps two words apart.
const ErrorText kStructuredExceptionTexts[] = {
    {0x40010005, "Ctrl+C signaled console process that is being debugged."},
    {0x80000002,
     "EXCEPTION_DATATYPE_MISALIGNMENT: The thread tried to read or write data that is "
     "misaligned on hardware that does not provide alignment. For example, 16-bit values must "
     "be aligned on 2-byte boundaries; 32-bit values on 4-byte boundaries, and so on."},
    {0x80000003, "EXCEPTION_BREAKPOINT: A breakpoint was encountered."},
    {0x80000004, "EXCEPTION_SINGLE_STEP: A trace trap or other single-instruction mechanism "
                 "signaled that one instruction has been executed."},
    {0xC0000005, "EXCEPTION_ACCESS_VIOLATION: The thread tried to read from or write to a "
                 "virtual address for which it does not have the appropriate access."},
    {0xC0000006,
     "EXCEPTION_IN_PAGE_ERROR: The thread tried to access a page that was not present, and the "
     "system was unable to load the page. For example, this exception might occur if a network "
     "connection is lost while running a program over the network."},
    {0xC000001D,
     "EXCEPTION_ILLEGAL_INSTRUCTION: The thread tried to execute an invalid instruction."},
    {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION: The thread tried to continue execution "
                 "after a noncontinuable exception occurred."},
    {0xC0000026, "EXCEPTION_INVALID_DISPOSITION: An exception handler returned an invalid "
                 "disposition to the exception dispatcher. Programmers using a high-level "
                 "language such as C should never encounter this exception."},
    {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED: The thread tried to access an array element "
                 "that is out of bounds and the underlying hardware supports bounds checking."},
    {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND: One of the operands in a floating-point "
                 "operation is denormal. A denormal value is one that is too small to represent "
                 "as a standard floating-point value."},
    {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO: The thread tried to divide a floating-point "
                 "value by a floating-point divisor of zero."},
    {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT: The result of a floating-point operation cannot "
                 "be represented exactly as a decimal fraction."},
    {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION: This exception represents any floating-point "
                 "exception not included in this list."},
    {0xC0000091, "EXCEPTION_FLT_OVERFLOW: The exponent of a floating-point operation is greater "
                 "than the magnitude allowed by the corresponding type."},
    {0xC0000092, "EXCEPTION_FLT_STACK_CHECK: The stack overflowed or underflowed as the result "
                 "of a floating-point operation."},
    {0xC0000093, "EXCEPTION_FLT_UNDERFLOW: The exponent of a floating-point operation is less "
                 "than the magnitude allowed by the corresponding type."},
    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO: The thread tried to divide an integer value by "
                 "an integer divisor of zero."},
    {0xC0000095, "EXCEPTION_INT_OVERFLOW: The result of an integer operation caused a carry out "
                 "of the most significant bit of the result."},
    {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION: The thread tried to execute an instruction whose "
                 "operation is not allowed in the current machine mode."},
    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW: The thread used up its stack."},
};

// Two Windows multimedia ranges in one table: the general MMSYSERR codes from 0 to 20, and the
// file I/O codes, which count up from a base of 256. Code 257 is thus the first file error, and
// 272 the last one listed. Values between the ranges, 256 itself included, have no row and give
// the fallback.
const ErrorText kWinMmTexts[] = {
    {0, "No error"},
    {1, "Unspecified error"},
    {2, "Device ID out of range"},
    {3, "Driver failed enable"},
    {4, "Device already allocated"},
    {5, "Device handle is invalid"},
    {6, "No device driver present"},
    {7, "Memory allocation error"},
    {8, "Function isn't supported"},
    {9, "Error value out of range"},
    {10, "Invalid flag passed"},
    {11, "Invalid parameter passed"},
    {12, "Handle being used simultaneously on another thread (eg callback)"},
    {13, "Specified alias not found"},
    {14, "Bad registry database"},
    {15, "Registry key not found"},
    {16, "Registry read error"},
    {17, "Registry write error"},
    {18, "Registry delete error"},
    {19, "Registry value not found"},
    {20, "Driver does not call DriverCallback"},
    {257, "File not found"},
    {258, "Out of memory"},
    {259, "Cannot open"},
    {260, "Cannot close"},
    {261, "Cannot read"},
    {262, "Cannot write"},
    {263, "Cannot seek"},
    {264, "Cannot expand file"},
    {265, "Chunk not found"},
    {266, "Unbuffered"},
    {267, "Path incorrect"},
    {268, "File was protected"},
    {269, "File in use"},
    {270, "Network not responding"},
    {271, "No more file handles"},
    {272, "Invalid file"},
};

// Builds a DirectDraw result code from its decimal number, in the way DirectDraw's own headers do:
// the upper half is fixed at 0x8876 and the number fills the lower 16 bits. Dd(150) is 0x88760096,
// because 150 is 0x96. The number must stay below 65536, since a larger one would carry into the
// upper half and match a different family of codes. As a constexpr function it can be evaluated at
// compile time, so the table needs no code at startup.
constexpr uint32_t Dd(uint32_t code) {
    return 0x88760000 + code;
}

// Shared by two rows of the table below, the general out-of-memory HRESULT 0x8007000E and
// DirectDraw's own code 380, so that both conditions read the same.
const char kDdNoMemory[] = "DirectDraw does not have enough memory to perform the operation.";

// Texts for category 8. The first rows are general COM and Win32 HRESULTs, written out in full
// because they lie outside the 0x8876 range that Dd produces; the rest go through Dd and follow
// the decimal numbering. To find the row for a reported value, take its low 16 bits in decimal:
// 0x887601C2 ends in 0x1C2, which is 450, the lost surface. The code passed in must be the
// complete 32-bit value, as a bare 450 matches nothing.
const ErrorText kDirectDrawTexts[] = {
    {0, "Status is OK."},
    {0x80004001, "Action not supported."},
    {0x80004005, "Generic failure."},
    {0x800401F0, "DirectDraw has not been initialized yet."},
    {0x80070057, "One or more of the parameters passed to the callback function are incorrect."},
    {0x8007000E, kDdNoMemory},
    {Dd(5), "This object is already initialized."},
    {Dd(10), "This surface cannot be attached to the requested surface."},
    {Dd(20), "This surface cannot be detached from the requested surface."},
    {Dd(40), "Support is currently not available."},
    {Dd(55), "An exception was encountered while performing the requested operation."},
    {Dd(90), "The height of the rectangle is not a multiple of the required alignment."},
    {Dd(95), "The mode of the surface does not match the primary surface."},
    {Dd(100), "One or more of the capability bits passed are incorrect."},
    {Dd(110), "DirectDraw does not support the provided clip list."},
    {Dd(120), "DirectDraw does not support the requested mode."},
    {Dd(130), "DirectDraw received a pointer that was an invalid DirectDraw object."},
    {Dd(145), "The pixel format was invalid as specified."},
    {Dd(150), "The rectangle provided was invalid."},
    {Dd(160), "The operation cannot be carried out because one or more surfaces are locked."},
    {Dd(170), "There is no 3D hardware present."},
    {Dd(180), "No alpha acceleration hardware is present or available."},
    {Dd(205), "No clip list is available."},
    {Dd(210), "No hardware for color conversion is present or available."},
    {Dd(212), "The cooperative level has not been set."},
    {Dd(215), "The surface does not have a color key."},
    {Dd(220), "There is no hardware support for the destination color key."},
    {Dd(222), "DirectDraw is not supported on this display device."},
    {Dd(225), "The operation requires the application to have exclusive mode."},
    {Dd(230), "Flipping visible surfaces is not supported."},
    {Dd(240), "There is no GDI present."},
    {Dd(250), "There is no mirroring hardware present or available."},
    {Dd(255), "The requested item was not found."},
    {Dd(260), "There is no overlay hardware present or available."},
    {Dd(280), "There is no raster operation hardware present or available."},
    {Dd(290), "There is no rotation hardware present or available."},
    {Dd(310), "There is no hardware support for stretching."},
    {Dd(316), "The surface is not using a 4-bit color palette."},
    {Dd(317), "The surface is not using a 4-bit color index palette."},
    {Dd(320), "The surface is not using an 8-bit color palette."},
    {Dd(330), "There is no texture mapping hardware present or available."},
    {Dd(335), "There is no hardware support for vertical blank synchronized operations."},
    {Dd(340), "There is no hardware support for Z-buffers."},
    {Dd(350), "The overlay surfaces cannot be Z-layered, as no hardware supports it."},
    {Dd(360), "The hardware needed for the operation has already been allocated."},
    {Dd(380), kDdNoMemory},
    {Dd(382), "The hardware does not support clipping of overlays."},
    {Dd(384), "Only one color key can be active on an overlay at a time."},
    {Dd(387), "Access to this palette is refused because it is locked by another thread."},
    {Dd(400), "No source color key was specified for this operation."},
    {Dd(410), "This surface is already attached to the surface it is being attached to."},
    {Dd(420), "This surface is already a dependency of the surface it is made dependent on."},
    {Dd(430), "Access to this surface is refused because it is locked by another thread."},
    {Dd(435), "Access to the surface is refused because no driver can lock it."},
    {Dd(440), "Access to this surface is refused because the surface is obscured."},
    {Dd(450), "Access to this surface is being refused because the surface is gone. The "
              "DIRECTDRAWSURFACE object representing this surface should have Restore called "
              "on it. "},
    {Dd(460), "The requested surface is not attached."},
    {Dd(470), "The height requested by DirectDraw is too large."},
    {Dd(480), "The size requested by DirectDraw is too large."},
    {Dd(490), "The width requested by DirectDraw is too large."},
    {Dd(510), "The FOURCC format requested is not supported by DirectDraw."},
    {Dd(520), "The bit mask in the pixel format requested is not supported by DirectDraw."},
    {Dd(537), "A vertical blank is in progress."},
    {Dd(540), "The previous blit operation that is transferring information to or from this "
              "surface is incomplete."},
    {Dd(560), "The rectangle was not aligned on the required horizontal boundary."},
    {Dd(561), "The GUID passed to DirectDrawCreate is not a valid DirectDraw driver identifier."},
    {Dd(562), "A DirectDraw object representing this driver has already been created."},
    {Dd(563), "A hardware-only DirectDraw object creation was attempted but the driver did not "
              "support any hardware."},
    {Dd(564), "This process has already created a primary surface."},
    {Dd(565), "Software emulation is not available."},
    {Dd(566), "The region passed to the clipper is too small."},
    {Dd(567), "A clip list cannot be set on a clipper that is tracking a window."},
    {Dd(568), "No clipper object is attached to the surface."},
    {Dd(569), "The clipper notification requires a window handle, or no window handle has been "
              "set as the cooperative level window."},
    {Dd(570), "The window handle used by DirectDraw has been subclassed."},
    {Dd(571), "The cooperative level window has already been set and cannot be reset while "
              "surfaces or palettes exist."},
    {Dd(572), "No palette object is attached to this surface."},
    {Dd(573), "There is no hardware support for 16- or 256-color palettes."},
    {Dd(574), "A fast blit cannot be used while a clipper is attached to the destination."},
    {Dd(575), "There is no blitter hardware present."},
    {Dd(576), "There is no DirectDraw raster operation hardware present."},
    {Dd(577), "The overlay position was queried while the overlay is hidden."},
    {Dd(578), "The overlay position was queried before the overlay was given a destination."},
    {Dd(579), "The position of the overlay on the destination is no longer legal."},
    {Dd(580), "An overlay operation was attempted on a surface that is not an overlay."},
    {Dd(581), "Another application already has exclusive mode."},
    {Dd(582), "The surface being flipped to cannot be flipped."},
    {Dd(583), "Primary and implicitly created surfaces cannot be duplicated."},
    {Dd(584), "An unlock was attempted on a surface that was not locked."},
    {Dd(585), "Windows cannot create any more device contexts."},
    {Dd(586), "No device context was ever created for this surface."},
    {Dd(587), "This surface cannot be restored because it was created in a different mode."},
    {Dd(588), "This surface cannot be restored because it was created implicitly."},
    {Dd(589), "The surface is not palette-based."},
    {Dd(590), "The display is in a mode that is not supported."},
    {Dd(591), "There is no mipmap-capable texture mapping hardware present or available."},
    {Dd(592), "The surface was of the wrong type."},
    {Dd(600), "The device has no hardware support for optimized surfaces."},
    {Dd(601), "The surface is an optimized surface that has no memory allocated yet."},
    {Dd(620), "Exclusive mode or full-screen mode was requested without a focus window."},
    {Dd(630), "A device context has already been returned for this surface."},
    {Dd(640), "The display driver does not support non-local video memory."},
    {Dd(660), "The attempt to page-lock the surface failed."},
    {Dd(680), "The attempt to page-unlock the surface failed."},
    {Dd(690), "The surface to be page-unlocked is not page-locked."},
    {Dd(695), "There is more data available than the buffer given can hold."},
    {Dd(699), "Surfaces created by one direct draw device cannot be used directly by another "
              "direct draw device."},
};

// SRB status values for category 14. Zero is not success here, as it is in several other tables:
// 0x00 means the command is still pending and 0x01 that it completed. The status is one byte, and
// the lookup compares all 32 bits, so the byte has to be passed alone; with other data above it no
// row would match. Values not listed, such as 0x03 or 0xEA, give the fallback.
const ErrorText kAspiTexts[] = {
    {0x00, "SRB command is pending - Wait for completion"},
    {0x01, "Successful SRB completion"},
    {0x02, "Aborted SRB"},
    {0x04, "Host adapter, SCSI bus or SCSI target error - Check SRB_HaStat and SRB_TargStat"},
    {0x80, "Invalid SRB command"},
    {0x81, "Invalid SRB host adapter"},
    {0x82, "Invalid SRB SCSI target (no target present) - SCSI bus rescan may be required"},
    {0xE0, "Invalid SRB (invalid flag, NULL buffer ptr, SRB reused, etc.)"},
    {0xE1, "SRB data buffer not aligned"},
    {0xE2, "Win32s not supported"},
    {0xE3, "Missing helper driver - Reinstall ASPI or check for conflicts"},
    {0xE4, "General internal failure"},
    {0xE5, "Not enough resources to complete SRB at the present time - Retry SRB"},
    {0xE6, "Invalid transfer buffer - check constraints (large buffer may not be contiguous)"},
    {0xE7, "ASPI components have different version numbers - Reinstall ASPI"},
    {0xE8, "No currently active host adapters on the system"},
    {0xE9, "Not enough system resources to initialize ASPI"},
    {0xEB, "ASPI DLL is located in wrong directory? (undocumented)"},
};

// Host adapter status for category 15, the detail that the 0x04 row of the previous table refers
// to as SRB_HaStat. In this table 0x00 does mean no error. The two sets overlap in number, so the
// category has to state which status byte the code came from.
const ErrorText kHostAdapterTexts[] = {
    {0x00, "No error"},
    {0x09, "Bus transaction timeout"},
    {0x0B, "SRB expired while waiting to be processed"},
    {0x0D, "MESSAGE REJECT received while processing SRB"},
    {0x0E, "A bus reset was detected"},
    {0x0F, "A parity error was detected"},
    {0x10, "The adapter failed in issuing a Request Sense after a check condition was reported "
           "by the target device"},
    {0x11, "Selection of target timed out"},
    {0x12, "Data overrun"},
    {0x13, "Unexpected Bus Free"},
    {0x14, "Target Bus phase sequence failure"},
};

// SCSI sense keys for category 17. A sense key is a 4-bit field, and the rows cover all sixteen
// values from 0 to 15, so a properly isolated key always finds its text. The fallback is reached
// only when the extracted byte is 16 or more.
const ErrorText kSenseKeyTexts[] = {
    {0, "No sense key information"},
    {1, "Recovered error (last command completed successfully)"},
    {2, "Not ready (LUN cannot be accessed)"},
    {3, "Medium error (non-recovered error)"},
    {4, "Hardware error (non-recoverable hardware failure)"},
    {5, "Illegal request (illegal parameter in CDB or in additional parameters supplied as "
        "data)"},
    {6, "Unit attention (removable medium may have been changed or target has been reset)"},
    {7, "Data protect (access was attempted to protected data)"},
    {8, "Medium is blank (read) or medium is not blank (write)"},
    {9, "Vendor specific condition"},
    {10, "COPY, COMPARE or COPY AND VERIFY command aborted"},
    {11, "Command aborted by target"},
    {12, "SEARCH DATA command has satisfied an equal comparison"},
    {13, "Volume overflow"},
    {14, "Miscompare"},
    {15, "Reserved sense key"},
};

} // namespace

// Picks the table by category and the row by code. The category must already be cut down to the
// low 16 bits of the flag word, as CxGetErrorText does: kCxLibraryError, 0x1D0002, arrives here as
// 2, while the unmasked value would fall to the default. The result is never null and belongs to
// the tables, so the caller neither checks nor frees it. CxGetErrorText assigns it to a string of
// its own.
const char* CxErrorTableText(uint32_t category, uint32_t code) {
    switch (category) {
    case 1:
        return Lookup(kStructuredExceptionTexts, code, "Undefined C structured exception error");
    // Both categories read one table. That is why kCxMemoryError, category 3, with code 0x80001000
    // finds its allocation text among the library codes.
    case 2:
    case 3:
        return Lookup(kLibraryTexts, code, "Undefined generic error");
    case 5:
        return Lookup(kWinMmTexts, code, "Undefined WinMM error");
    // This category ignores the code: every value, 0 included, gives the same words.
    case 6:
        return "MCI error";
    case 8:
        return Lookup(kDirectDrawTexts, code, "Undefined DirectDraw error");
    // Five categories share one fixed text, so neither the category nor the code can be told from
    // the message; both remain in the fields of the exception.
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
        return "DirectX error";
    case 14:
        return Lookup(kAspiTexts, code, "ASPI error");
    case 15:
        return Lookup(kHostAdapterTexts, code, "SCSI Host Adapter error");
    // Unlike its neighbours 14, 15 and 17, this SCSI category has no table, so a target status is
    // reported without its meaning.
    case 16:
        return "SCSI Target error";
    // The sense key is taken from bits 8 to 15, and the rest of the code is ignored. Code 0x0300
    // gives (0x0300 >> 8) & 0xFF = 3, a medium error, and 0x120602 gives 6, a unit attention. A
    // key passed in the low byte is lost: code 3 shifts to 0 and reads as no sense key
    // information. The byte has to hold the key alone, because other bits set beside it, as in
    // 0x1300, make 0x13 and lead to the fallback.
    case 17:
        return Lookup(kSenseKeyTexts, (code >> 8) & 0xFF, "Sense data error");
    // Reached for category 0 and for everything above 17. Categories 4 and 7 would end here too,
    // but CxGetErrorText answers those from the system before it turns to the tables.
    default:
        return "Unknown error";
    }
}

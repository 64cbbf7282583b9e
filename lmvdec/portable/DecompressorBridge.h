// The decoder filter's hold on the decompressor: the decompressor, copies of
// the input and output picture headers in the form the decompressor takes,
// and the picture delay. Codec result codes stay inside; exceptions become
// E_FAIL.
#pragma once

#include <cstdint>

#include "MpegDecompressor.h"
#include "wintypes.h"

class DecompressorBridge {
public:
    DecompressorBridge();
    virtual ~DecompressorBridge();
    DecompressorBridge(const DecompressorBridge&) = delete;
    DecompressorBridge& operator=(const DecompressorBridge&) = delete;

    // S_OK, or E_FAIL when the decompressor refuses the pair or throws.
    HRESULT Begin(const VideoBitmapHeader& input, const VideoBitmapHeader& output);
    // New converters and destination offset (the target's left and top);
    // S_OK unless the decompressor throws.
    HRESULT Configure(const VideoBitmapHeader& input, const VideoBitmapHeader& output,
                      const RECT& target);
    // Decodes data (null: no input) and/or writes the picture the last decode
    // released into output (null: no output). S_OK unless an exception.
    HRESULT Decompress(const uint8_t* data, uint32_t length, uint8_t* output);
    void End();

    // The codec result of the last Decompress, Begin or Configure.
    int32_t LastResult() const { return lastResult; }
    const BITMAPINFOHEADER& InputHeader() const { return input; }
    const BITMAPINFOHEADER& OutputHeader() const { return output; }
    const MpegDecompressor& Decompressor() const { return decompressor; }
    uint32_t PictureDelay() const { return pictureDelay; }

    // The header copies: the input as "QM2V", 1 plane, 24 bits, no size;
    // the output as given, with 16-bit 5-5-5 (BI_RGB, or BI_BITFIELDS with
    // the masks 7C00/03E0/001F) as BI_RGB.
    static BITMAPINFOHEADER InputCopy(const VideoBitmapHeader& input);
    static BITMAPINFOHEADER OutputCopy(const VideoBitmapHeader& output);

private:
    MpegDecompressor decompressor;
    BITMAPINFOHEADER input;
    BITMAPINFOHEADER output;
    uint32_t pictureDelay;
    int32_t lastResult;
};

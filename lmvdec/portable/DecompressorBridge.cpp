/*
 * Keeps the decompressor's two picture headers in the form it takes and turns its result codes and
 * exceptions into HRESULTs. Begin and Configure rewrite the headers from the caller's types, and
 * Decompress then passes these same members for each picture, so one of the two must run first.
 * End clears them.
 */
#include "DecompressorBridge.h"

#include <cstring>

DecompressorBridge::DecompressorBridge()
    : input(), output(), pictureDelay(1), lastResult(kDecompressOk) {}

DecompressorBridge::~DecompressorBridge() {
    End();
}

BITMAPINFOHEADER DecompressorBridge::InputCopy(const VideoBitmapHeader& in) {
    BITMAPINFOHEADER h = in.bmi;
    h.biCompression = kQm2vFourcc;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biSizeImage = 0;
    return h;
}

BITMAPINFOHEADER DecompressorBridge::OutputCopy(const VideoBitmapHeader& out) {
    BITMAPINFOHEADER h = out.bmi;
    // Only the 5-5-5 masks become BI_RGB, the usual meaning of 16 bits without masks; 5-6-5 keeps
    // BI_BITFIELDS.
    if (h.biBitCount == 16 && h.biCompression == BI_BITFIELDS && out.masks[0] == 0x7C00 &&
        out.masks[1] == 0x03E0 && out.masks[2] == 0x001F)
        h.biCompression = BI_RGB;
    return h;
}

HRESULT DecompressorBridge::Begin(const VideoBitmapHeader& in, const VideoBitmapHeader& out) {
    input = InputCopy(in);
    output = OutputCopy(out);
    try {
        lastResult = decompressor.Begin(&input, &output);
    } catch (...) {
        lastResult = kDecompressOutOfMemory;
        return E_FAIL;
    }
    return lastResult == kDecompressOk ? S_OK : E_FAIL;
}

HRESULT DecompressorBridge::Configure(const VideoBitmapHeader& in, const VideoBitmapHeader& out,
                                      const RECT& target) {
    input = InputCopy(in);
    output = OutputCopy(out);
    const POINT point = {target.left, target.top};
    try {
        // A refusal still ends in S_OK here and shows only in lastResult.
        lastResult = decompressor.ConfigureWithOffset(&input, &output, &point);
    } catch (...) {
        lastResult = kDecompressOutOfMemory;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT DecompressorBridge::Decompress(const uint8_t* data, uint32_t length, uint8_t* out) {
    input.biSizeImage = length;
    DecompressRequest request{};
    // A null pointer selects the half of the work to skip: data without out decodes only, out
    // without data writes only.
    request.flags = (data ? 0u : kDecompressNoInput) | (out ? 0u : kDecompressNoOutput);
    request.inputHeader = &input;
    request.inputData = data;
    request.outputHeader = &output;
    request.outputData = out;
    try {
        lastResult = decompressor.Decompress(&request, sizeof request);
    } catch (...) {
        lastResult = kDecompressBadFormat;
        return E_FAIL;
    }
    return S_OK;
}

// The destructor calls this too, so the decompressor's End also runs when Begin never did.
void DecompressorBridge::End() {
    decompressor.End();
    std::memset(&input, 0, sizeof input);
    std::memset(&output, 0, sizeof output);
}

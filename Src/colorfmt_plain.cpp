// Colour converters: the plain classes, one per pair the system converts.
#include "colorfmt_plain.h"

namespace colorconv {

namespace {

// Maps each source and destination pair to a maker that allocates its converter with nothrow new,
// so a maker can return null. The template arguments must match the key's formats: <1, 1> halves
// the chroma stride and shares one chroma line between two luma lines, while RgbToYuv takes the
// bytes per RGB pixel first.
const ConverterMaker kPlain[] = {
    LM_RGB_CONVERTER_MAKERS(YuvToRgb),
    {Key(CF_YUV420, CF_YUY2), Make<YuvToPacked<1, 1, false>>},
    {Key(CF_YUV422, CF_YUY2), Make<YuvToPacked<1, 0, false>>},
    {Key(CF_YUV444, CF_YUY2), Make<YuvToPacked<0, 0, false>>},
    {Key(CF_YUV420, CF_UYVY), Make<YuvToPacked<1, 1, true>>},
    {Key(CF_YUV422, CF_UYVY), Make<YuvToPacked<1, 0, true>>},
    {Key(CF_YUV444, CF_UYVY), Make<YuvToPacked<0, 0, true>>},
    {Key(CF_YUV420, CF_YV12), Make<YuvToYv12<1, 1>>},
    {Key(CF_YUV422, CF_YV12), Make<YuvToYv12<1, 0>>},
    {Key(CF_YUV444, CF_YV12), Make<YuvToYv12<0, 0>>},
    {Key(CF_RGB32, CF_YUV420), Make<RgbToYuv<4, 1, 1>>},
    {Key(CF_RGB32, CF_YUV422), Make<RgbToYuv<4, 1, 0>>},
    {Key(CF_RGB32, CF_YUV444), Make<RgbToYuv<4, 0, 0>>},
    {Key(CF_RGB24, CF_YUV420), Make<RgbToYuv<3, 1, 1>>},
    {Key(CF_RGB24, CF_YUV422), Make<RgbToYuv<3, 1, 0>>},
    {Key(CF_RGB24, CF_YUV444), Make<RgbToYuv<3, 0, 0>>},
};

} // namespace

// Hands out a view of the static table, which stays valid for the whole run and must not be freed.
ConverterTable PlainConverters() {
    // The count follows the array itself, 12 macro entries plus 15 written out giving 27, so a new
    // row needs no change here.
    return {kPlain, sizeof kPlain / sizeof kPlain[0]};
}

} // namespace colorconv

// The decoder filter connecting in Wine's filter graph: our source offering
// the types a demultiplexer or AVI splitter gives for real streams, the
// decoder, and each of Wine's renderers; the refusals; intelligent connect.
#include <initguid.h> // first: defines the decoder module's identifiers here

#include "ivideodecodersettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "graph_print.h"
#include "graph_run.h"
#include "guids.h"
#include "MediaTypes.h"
#include "peer_filters.h"
#include "push_source.h"
#include "registration.h"

namespace {

// Root of the stream files, set by the build. Load puts relative paths on it, and the tests turn
// the loaded file into the media type that the source offers.
const std::string kSourceDir = LM_SOURCE_DIR;

// A file that cannot be loaded is recorded as a failure with its path and error text, but the test
// goes on with whatever the loader left in the result.
MediaFile Load(const std::string& relative) {
    MediaFile file;
    std::string error;
    EXPECT_TRUE(LoadMediaFile(kSourceDir + "/" + relative, file, error)) << relative << ": " << error;
    return file;
}

MediaFile Stream(const std::string& name) { return Load("tests/streams/data/" + name); }
// The conformance streams lie beside the source tree, not in it.
MediaFile Conformance(const std::string& name) { return Load("../shared/conformance/" + name); }

// Each test gets an empty filter graph and a list of references to give back. The helpers put what
// they create on that list, so a test can stop at a failed ASSERT without leaking, and its body
// does not release what they return.
class Connect : public testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IGraphBuilder, reinterpret_cast<void**>(&graph)));
    }
    // The order matters. The graph is stopped before its filters lose references, the listed
    // references go while the graph still exists, then the graph drops its own, and COM is closed
    // last. The graph is null if SetUp failed.
    void TearDown() override {
        if (graph) {
            IMediaControl* control = nullptr;
            if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
                control->Stop();
                control->Release();
            }
        }
        for (IUnknown* p : held)
            p->Release();
        if (graph)
            graph->Release();
        CoUninitialize();
    }
    // Takes over the caller's reference and returns the same pointer; TearDown releases it. Null
    // passes through unlisted, so results can be wrapped without a test first.
    template <class T> T* Hold(T* p) {
        if (p)
            held.push_back(p);
        return p;
    }

    // The class identifier is what the source claims to be, which lets a test place, say, an
    // MPEG-2 demultiplexer upstream without having one.
    PushSource* AddSource(const CMediaType& type, const CLSID& clsid = CLSID_LmTestPushSource) {
        PushSource* source = PushSource::Create(type, clsid);
        // This reference is for the list, separate from the one the graph takes in AddFilter.
        source->AddRef();
        // The cast names the base whose IUnknown goes on the list.
        Hold(static_cast<IBaseFilter*>(source));
        EXPECT_HRESULT_SUCCEEDED(graph->AddFilter(source, L"Source"));
        return source;
    }
    IBaseFilter* AddDecoder() {
        IBaseFilter* decoder = nullptr;
        // Created from the module file, so the tests that use this helper do not depend on the
        // decoder being registered.
        HRESULT hr = CreateFromModule(ModulePath("lmvdec.ax"), CLSID_LumettaVideoDecoder, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&decoder));
        EXPECT_HRESULT_SUCCEEDED(hr);
        if (!decoder)
            return nullptr;
        Hold(decoder);
        EXPECT_HRESULT_SUCCEEDED(graph->AddFilter(decoder, L"Decoder"));
        return decoder;
    }
    IBaseFilter* AddRenderer(const CLSID& clsid, const wchar_t* name) {
        HRESULT hr = S_OK;
        IBaseFilter* renderer = AddFilter(graph, clsid, name, &hr);
        EXPECT_HRESULT_SUCCEEDED(hr) << "creating " << GuidName(clsid);
        return Hold(renderer);
    }
    // As with the source, the identifier is the identity shown to the decoder, so refusals by
    // class can be tested without the real filter.
    StandInSink* AddSink(const CLSID& clsid) {
        StandInSink* sink = StandInSink::Create(clsid);
        sink->AddRef();
        Hold(static_cast<IBaseFilter*>(sink));
        EXPECT_HRESULT_SUCCEEDED(graph->AddFilter(sink, L"Sink"));
        return sink;
    }
    // Gives null if the filter has no pin of that direction.
    IPin* Pin(IBaseFilter* filter, PIN_DIRECTION direction) { return Hold(FindPin(filter, direction)); }
    // Connects the two pins directly, with no filter put between them. The null type leaves the
    // pins to agree on one themselves.
    HRESULT Join(IPin* from, IPin* to) { return graph->ConnectDirect(from, to, nullptr); }
    IVideoDecoderSettings* Settings(IBaseFilter* decoder) {
        IVideoDecoderSettings* settings = nullptr;
        EXPECT_HRESULT_SUCCEEDED(decoder->QueryInterface(IID_IVideoDecoderSettings, reinterpret_cast<void**>(&settings)));
        return Hold(settings);
    }
    // Source and decoder with the input connected.
    IBaseFilter* DecoderFedWith(const CMediaType& type) {
        PushSource* source = AddSource(type);
        IBaseFilter* decoder = AddDecoder();
        EXPECT_HRESULT_SUCCEEDED(Join(source->Output(), Pin(decoder, PINDIR_INPUT)));
        return decoder;
    }
    // ConnectedTo returns a counted peer, which is released at once as only the answer matters.
    static bool Connected(IPin* pin) {
        IPin* peer = nullptr;
        if (pin->ConnectedTo(&peer) != S_OK)
            return false;
        peer->Release();
        return true;
    }

    IGraphBuilder* graph = nullptr;
    // Each entry owns one reference. TearDown releases them without emptying the list.
    std::vector<IUnknown*> held;
};

// What a connected output type must say for a stream.
void CheckOutputType(const AM_MEDIA_TYPE& mt, const MediaFile& file, DWORD aspectX, DWORD aspectY, DWORD interlace) {
    const VideoBitmapHeader h = GetBitmapHeader(mt);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(h.bmi.biWidth, static_cast<LONG>(file.width));
    EXPECT_EQ(h.bmi.biHeight, static_cast<LONG>(file.height));
    // Lines are rounded up to 4 bytes. At 352 pixels and 12 bits this is (4224 + 31) / 32 * 4 =
    // 528 bytes, and 288 lines make 152064. For YV12 the 528 is an average over the planes, not
    // the length of a stored line.
    const DWORD stride = (file.width * h.bmi.biBitCount + 31) / 32 * 4;
    EXPECT_EQ(h.bmi.biSizeImage, stride * file.height);
    EXPECT_EQ(mt.lSampleSize, h.bmi.biSizeImage);
    // The source rectangle must cover the whole picture, while the target is left empty.
    const RECT src = GetSourceRect(mt), dst = GetTargetRect(mt);
    EXPECT_TRUE(src.left == 0 && src.top == 0 && src.right == static_cast<LONG>(file.width) &&
                src.bottom == static_cast<LONG>(file.height));
    EXPECT_TRUE(dst.left == 0 && dst.top == 0 && dst.right == 0 && dst.bottom == 0);
    EXPECT_EQ(GetFrameDuration(mt), file.frameDuration);
    // VIDEOINFOHEADER and VIDEOINFOHEADER2 begin with the same fields up to the frame duration, so
    // this cast reads the bit rate from either.
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    // Bytes times 8 bits times 10,000,000 units of 100 ns per second, divided by the frame
    // duration. 152064 bytes at 400000 units (25 frames a second) give 30412800. MulDiv keeps the
    // product in 64 bits, where a 32-bit one would overflow.
    EXPECT_EQ(vih->dwBitRate, static_cast<DWORD>(MulDiv(static_cast<int>(h.bmi.biSizeImage), 80000000,
                                                        static_cast<int>(file.frameDuration))));
    // 16-bit RGB is 5-5-5 unless masks say otherwise, so 5-6-5 has to carry BI_BITFIELDS and its
    // three masks.
    if (mt.subtype == MEDIASUBTYPE_RGB565) {
        EXPECT_EQ(h.bmi.biCompression, static_cast<DWORD>(BI_BITFIELDS));
        EXPECT_EQ(h.masks[0], 0xF800u);
        EXPECT_EQ(h.masks[1], 0x07E0u);
        EXPECT_EQ(h.masks[2], 0x001Fu);
    }
    // The shorter header has no aspect or interlace fields, so for it the last three arguments go
    // unchecked.
    if (mt.formattype == FORMAT_VideoInfo2) {
        const auto* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
        EXPECT_EQ(v2->dwPictAspectRatioX, aspectX);
        EXPECT_EQ(v2->dwPictAspectRatioY, aspectY);
        EXPECT_EQ(v2->dwInterlaceFlags, interlace);
    }
}

// Compared as a whole, so an additional flag in the output type fails the test just as a lacking
// one does.
const DWORD kInterlacedTff = AMINTERLACE_IsInterlaced | AMINTERLACE_FieldPatBothRegular |
                             AMINTERLACE_DisplayModeBobOrWeave | AMINTERLACE_Field1First;

TEST_F(Connect, IdentifiersMatchThePlatform) {
    // The decoder's own constants are compared with the platform's: a wrong digit in one would
    // otherwise show up only as a type that never matches.
    EXPECT_EQ(kMediaTypeVideo, MEDIATYPE_Video);
    EXPECT_EQ(kSubtypeMpeg2Video, MEDIASUBTYPE_MPEG2_VIDEO);
    EXPECT_EQ(kSubtypeMpeg1Payload, MEDIASUBTYPE_MPEG1Payload);
    EXPECT_EQ(kSubtypeMpeg1Packet, MEDIASUBTYPE_MPEG1Packet);
    EXPECT_EQ(kSubtypeYV12, MEDIASUBTYPE_YV12);
    EXPECT_EQ(kSubtypeYUY2, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(kSubtypeUYVY, MEDIASUBTYPE_UYVY);
    EXPECT_EQ(kSubtypeRGB565, MEDIASUBTYPE_RGB565);
    EXPECT_EQ(kSubtypeRGB555, MEDIASUBTYPE_RGB555);
    EXPECT_EQ(kSubtypeRGB24, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(kSubtypeRGB32, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(kFormatMpeg2Video, FORMAT_MPEG2Video);
    EXPECT_EQ(kFormatMpegVideo, FORMAT_MPEGVideo);
    EXPECT_EQ(kFormatVideoInfo, FORMAT_VideoInfo);
    EXPECT_EQ(kFormatVideoInfo2, FORMAT_VideoInfo2);
    // No platform constant is used for this one; the expected subtype is built from its four
    // characters.
    EXPECT_EQ(kSubtypeQM2V, FourccSubtype(MAKEFOURCC('Q', 'M', '2', 'V')));
}

// Each renderer gets the first type of the offer it accepts.
TEST_F(Connect, EachRendererNegotiatesItsType) {
    // The conformance flag picks the folder the stream is loaded from; the remaining fields are
    // the expected output type.
    struct Case {
        const CLSID* renderer;
        const wchar_t* name;
        const char* stream;
        bool conformance;
        GUID subtype, format;
        DWORD aspectX, aspectY, interlace;
    };
    const Case cases[] = {
        // Wine's Video Renderer takes RGB only: the offer walks past the YUV types.
        {&CLSID_VideoRenderer, L"Video Renderer", "TI_c1_2.m2v", true, MEDIASUBTYPE_RGB565, FORMAT_VideoInfo2, 4, 3, kInterlacedTff},
        {&CLSID_VideoMixingRenderer9, L"VMR-9", "hhi_burst_short.m2v", true, MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, 16, 9, kInterlacedTff},
        {&CLSID_VideoMixingRenderer, L"VMR-7", "m2v_tff_2997.m2v", false, MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, 16, 9, kInterlacedTff},
        {&CLSID_NullRenderer, L"Null Renderer", "m2v_prog_ipb.m2v", false, MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, 4, 3, 0},
        {&CLSID_SampleGrabber, L"Sample Grabber", "avi_qm2v_ipb.avi", false, MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, 4, 3, 0},
        {&CLSID_NullRenderer, L"Null Renderer", "avi_pim2_2997.avi", false, MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, 4, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        // Each case needs a fresh graph inside one test. TearDown releases the list and the graph
        // but does not reset them, so both are cleared by hand; otherwise the next TearDown would
        // release the same pointers again.
        TearDown();
        held.clear();
        graph = nullptr;
        SetUp();
        const MediaFile file = c.conformance ? Conformance(c.stream) : Stream(c.stream);
        PushSource* source = AddSource(StreamType(file));
        IBaseFilter* decoder = AddDecoder();
        IBaseFilter* renderer = AddRenderer(*c.renderer, c.name);
        ASSERT_TRUE(decoder && renderer);
        // The input is connected first, because the output type checked below carries the stream's
        // size, frame duration and aspect.
        ASSERT_HRESULT_SUCCEEDED(Join(source->Output(), Pin(decoder, PINDIR_INPUT)));
        IPin* out = Pin(decoder, PINDIR_OUTPUT);
        const HRESULT hr = Join(out, Pin(renderer, PINDIR_INPUT));
        ASSERT_HRESULT_SUCCEEDED(hr) << "decoder -> " << GuidName(*c.renderer);
        AM_MEDIA_TYPE mt = {};
        // Returns a copy with its own format block, which ClearMediaType frees at the end of the
        // case.
        ASSERT_HRESULT_SUCCEEDED(out->ConnectionMediaType(&mt));
        printf("%s -> %ls: %s (aspect %lu:%lu, interlace 0x%lx)\n", c.stream, c.name, DescribeMediaType(mt).c_str(),
               mt.formattype == FORMAT_VideoInfo2 ? reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->dwPictAspectRatioX : 0ul,
               mt.formattype == FORMAT_VideoInfo2 ? reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->dwPictAspectRatioY : 0ul,
               mt.formattype == FORMAT_VideoInfo2 ? reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->dwInterlaceFlags : 0ul);
        // Names are compared instead of raw GUIDs so that a mismatch can be read in the output.
        EXPECT_EQ(GuidName(mt.subtype), GuidName(c.subtype));
        EXPECT_EQ(GuidName(mt.formattype), GuidName(c.format));
        CheckOutputType(mt, file, c.aspectX, c.aspectY, c.interlace);
        ClearMediaType(mt);
    }
}

TEST_F(Connect, InputRefusals) {
    const MediaFile prog = Stream("m2v_422_prog.m2v");
    // Tries one type on a fresh source and decoder. The expected result also decides whether the
    // pin must end up connected. Both filters leave the graph afterwards, so no attempt affects
    // the next; their listed references last until TearDown.
    auto refused = [&](const CMediaType& type, HRESULT expected, const CLSID& upstream = CLSID_LmTestPushSource) {
        PushSource* source = AddSource(type, upstream);
        IBaseFilter* decoder = AddDecoder();
        IPin* in = Pin(decoder, PINDIR_INPUT);
        EXPECT_EQ(Join(source->Output(), in), expected) << DescribeMediaType(type);
        EXPECT_EQ(Connected(in), SUCCEEDED(expected));
        graph->RemoveFilter(source);
        graph->RemoveFilter(decoder);
    };
    // Not multiples of 16: 192x108 from ffmpeg, 720x486 from the conformance set.
    refused(StreamType(Stream("m2v_prog_15fps_wide.m2v")), VFW_E_TYPE_NOT_ACCEPTED);
    // 486 is 30 * 16 + 6 and 108 is 6 * 16 + 12, so in both streams it is the height that fails.
    refused(StreamType(Conformance("Tek6-422-bigBpic.m2v")), VFW_E_TYPE_NOT_ACCEPTED);

    // A 4:4:4 sequence extension; the real 4:2:2 one connects.
    MediaFile yuv444 = prog;
    // The bound keeps h[i + 5] inside the header. If no extension were found the bytes would stay
    // 4:2:2, and the refusal expected below would fail.
    for (size_t i = 0; i + 6 <= yuv444.sequenceHeader.size(); ++i) {
        std::vector<uint8_t>& h = yuv444.sequenceHeader;
        // 00 00 01 B5 starts an extension, and the value 1 in the next four bits marks it as the
        // sequence extension.
        if (h[i] == 0 && h[i + 1] == 0 && h[i + 2] == 1 && h[i + 3] == 0xB5 && (h[i + 4] >> 4) == 1) {
            // Bits 0x06 of this byte are the chroma format. 4:2:2 has binary 10 there, and setting
            // both bits gives 11, which is 4:4:4.
            h[i + 5] |= 0x06;
            break;
        }
    }
    refused(Mpeg2VideoType(yuv444), VFW_E_TYPE_NOT_ACCEPTED);
    refused(Mpeg2VideoType(prog), S_OK);

    // MPEG-2 video in a VIDEOINFOHEADER: all three GUIDs must match a row.
    CMediaType wrongFormat = AviVideoType(prog);
    wrongFormat.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    refused(wrongFormat, VFW_E_TYPE_NOT_ACCEPTED);

    // Format blocks too short for their structure, or missing, are refused
    // without being read past their end.
    {
        // QueryAccept judges a type without connecting anything, so no source is needed here.
        IBaseFilter* decoder = AddDecoder();
        IPin* in = Pin(decoder, PINDIR_INPUT);
        CMediaType shortBlock = Mpeg2VideoType(prog);
        // The bitmap header takes bytes 72 to 111 of this block, so a length of 100 leaves 28 of
        // its 40 bytes. Only the stated length changes; the allocated buffer stays whole.
        shortBlock.cbFormat = 100; // ends inside the bitmap header
        CMediaType noBlock = Mpeg2VideoType(prog);
        noBlock.ResetFormatBuffer();
        CMediaType lying = Mpeg2VideoType(yuv444);
        // The stated header length reaches far beyond the block, so a search has to be limited by
        // the size of the block.
        reinterpret_cast<MPEG2VIDEOINFO*>(lying.pbFormat)->cbSequenceHeader = 0x7FFFFFFF;
        EXPECT_EQ(in->QueryAccept(&shortBlock), S_OK); // zero size: multiples of 16
        EXPECT_EQ(in->QueryAccept(&noBlock), S_OK);
        EXPECT_EQ(in->QueryAccept(&lying), S_FALSE); // the 4:4:4 extension inside the block is found
        graph->RemoveFilter(decoder);
    }

    // An MPEG-2 demultiplexer upstream.
    refused(Mpeg2VideoType(prog), E_FAIL, CLSID_MPEG2Demultiplexer);
}

TEST_F(Connect, Mpeg1RowsFollowVideoInputBitTwo) {
    const MediaFile file = Stream("m1v_ipb_cif.m1v");
    for (bool packet : {false, true}) {
        SCOPED_TRACE(packet ? "packet" : "payload");
        PushSource* source = AddSource(Mpeg1VideoType(file, packet));
        IBaseFilter* decoder = AddDecoder();
        // The same pin is tried twice, so the changed setting is what makes the second attempt
        // succeed.
        IPin* in = Pin(decoder, PINDIR_INPUT);
        // The default VideoInput (13) leaves MPEG-1 off.
        EXPECT_EQ(Join(source->Output(), in), VFW_E_TYPE_NOT_ACCEPTED);
        IVideoDecoderSettings* settings = Settings(decoder);
        // 13 is binary 1101, with bit 0x2 clear; adding it gives 15. Writing to the current slot
        // takes effect on this decoder without creating it again.
        ASSERT_HRESULT_SUCCEEDED(settings->SetParameter(kVideoInput, 13 | 0x2, kSlotCurrent));
        ASSERT_HRESULT_SUCCEEDED(Join(source->Output(), in));
        IBaseFilter* renderer = AddRenderer(CLSID_NullRenderer, L"Null Renderer");
        IPin* out = Pin(decoder, PINDIR_OUTPUT);
        ASSERT_HRESULT_SUCCEEDED(Join(out, Pin(renderer, PINDIR_INPUT)));
        AM_MEDIA_TYPE mt = {};
        ASSERT_HRESULT_SUCCEEDED(out->ConnectionMediaType(&mt));
        CheckOutputType(mt, file, 11, 9, 0); // 352x288 with square pels
        ClearMediaType(mt);
        graph->RemoveFilter(source);
        graph->RemoveFilter(decoder);
        graph->RemoveFilter(renderer);
    }
}

TEST_F(Connect, OutputChecksAndNeighbours) {
    const MediaFile file = Stream("m2v_prog_ipb.m2v");
    IBaseFilter* decoder = DecoderFedWith(StreamType(file));
    ASSERT_NE(decoder, nullptr);
    IPin* out = Pin(decoder, PINDIR_OUTPUT);

    // CheckTransform through QueryAccept: the offered RGB 5-6-5 type, then
    // with wrong masks, then one line short.
    IEnumMediaTypes* types = Hold([&] {
        // Stays null if the enumeration fails, which Hold passes on and the check below reports.
        IEnumMediaTypes* e = nullptr;
        out->EnumMediaTypes(&e);
        return e;
    }());
    ASSERT_NE(types, nullptr);
    AM_MEDIA_TYPE* offered[18] = {};
    ULONG count = 0;
    // S_OK rather than S_FALSE means that all 18 requested types were delivered.
    EXPECT_EQ(types->Next(18, offered, &count), S_OK);
    EXPECT_EQ(count, 18u);
    // The offer has a fixed order, with 5-6-5 in fourth place; the check below guards that before
    // the block is changed.
    AM_MEDIA_TYPE* rgb = offered[3];
    ASSERT_EQ(rgb->subtype, MEDIASUBTYPE_RGB565);
    EXPECT_EQ(out->QueryAccept(rgb), S_OK);
    // The masks follow directly after the VIDEOINFOHEADER2 in the format block.
    DWORD* masks = reinterpret_cast<DWORD*>(rgb->pbFormat + sizeof(VIDEOINFOHEADER2));
    // Exchanges the red and blue masks, leaving everything else as offered.
    masks[0] = 0x001F;
    masks[2] = 0xF800;
    EXPECT_EQ(out->QueryAccept(rgb), S_FALSE);
    // The right masks are put back, so that the next refusal can come only from the size.
    masks[0] = 0xF800;
    masks[2] = 0x001F;
    auto* v2 = reinterpret_cast<VIDEOINFOHEADER2*>(rgb->pbFormat);
    // Takes 16 lines off the bitmap. With the source rectangle emptied as well, nothing in the
    // type names the full picture any more.
    v2->bmiHeader.biHeight -= 16;
    v2->rcSource = RECT{0, 0, 0, 0};
    EXPECT_EQ(out->QueryAccept(rgb), S_FALSE);
    v2->rcTarget = RECT{0, 0, static_cast<LONG>(file.width), static_cast<LONG>(file.height)};
    EXPECT_EQ(out->QueryAccept(rgb), S_OK); // the target names the picture's size
    // Next allocated each type together with its format block, and both belong to the caller.
    for (ULONG i = 0; i < count; ++i)
        DeleteMediaType(offered[i]);

    // AVI Decompressor downstream is refused; another filter is not.
    StandInSink* avidec = AddSink(CLSID_AVIDec);
    EXPECT_HRESULT_FAILED(Join(out, avidec->Input()));
    StandInSink* other = AddSink(CLSID_LmTestSink);
    EXPECT_HRESULT_SUCCEEDED(Join(out, other->Input()));
    EXPECT_HRESULT_SUCCEEDED(graph->Disconnect(out));
    // Disconnect on the graph acts on one pin, so each end of the connection needs its own call.
    EXPECT_HRESULT_SUCCEEDED(graph->Disconnect(other->Input()));

    // Advanced video display: only the overlay mixers.
    IVideoDecoderSettings* settings = Settings(decoder);
    // The decoder's default output value 0xFCFF with the top bit added.
    ASSERT_HRESULT_SUCCEEDED(settings->SetParameter(kVideoOutput, 0x8000FCFF, kSlotCurrent));
    IBaseFilter* renderer = AddRenderer(CLSID_VideoRenderer, L"Video Renderer");
    // This renderer accepts the decoder under the default setting, so the added bit causes the
    // refusal.
    EXPECT_EQ(Join(out, Pin(renderer, PINDIR_INPUT)), E_FAIL);
    // The sink that connected a moment ago is now turned down too.
    EXPECT_HRESULT_FAILED(Join(out, other->Input()));
    for (const CLSID* mixer : {&CLSID_OverlayMixer, &CLSID_OverlayMixer2}) {
        StandInSink* sink = AddSink(*mixer);
        EXPECT_HRESULT_SUCCEEDED(Join(out, sink->Input())) << GuidName(*mixer);
        // Frees the decoder's output for the second mixer.
        EXPECT_HRESULT_SUCCEEDED(graph->Disconnect(out));
        EXPECT_HRESULT_SUCCEEDED(graph->Disconnect(sink->Input()));
    }
}

TEST_F(Connect, DisconnectingTheInputBreaksTheOutput) {
    const MediaFile file = Stream("m2v_tff_2997.m2v");
    PushSource* source = AddSource(StreamType(file));
    IBaseFilter* decoder = AddDecoder();
    IBaseFilter* renderer = AddRenderer(CLSID_NullRenderer, L"Null Renderer");
    IPin* in = Pin(decoder, PINDIR_INPUT);
    IPin* out = Pin(decoder, PINDIR_OUTPUT);
    IPin* sink = Pin(renderer, PINDIR_INPUT);
    ASSERT_HRESULT_SUCCEEDED(Join(source->Output(), in));
    ASSERT_HRESULT_SUCCEEDED(Join(out, sink));
    ASSERT_HRESULT_SUCCEEDED(graph->Disconnect(in));
    // Disconnecting the decoder's input leaves the source's end of the link, which is undone here.
    // The output side gets no such call: the decoder has to break that link itself.
    ASSERT_HRESULT_SUCCEEDED(graph->Disconnect(source->Output()));
    EXPECT_FALSE(Connected(in));
    EXPECT_FALSE(Connected(out));
    // The renderer's pin must be free as well, or it could not be connected again below.
    EXPECT_FALSE(Connected(sink));
    // ... and both connect again.
    ASSERT_HRESULT_SUCCEEDED(Join(source->Output(), in));
    EXPECT_HRESULT_SUCCEEDED(Join(out, sink));
}

TEST_F(Connect, IntelligentConnectFindsTheRegisteredDecoder) {
    // Render looks for filters among the registered ones, so here the decoder must be registered
    // and is not added to the graph by the test.
    ASSERT_EQ(RunRegsvr32(ModulePath("lmvdec.ax")), 0);
    const MediaFile file = Conformance("TI_c1_2.m2v");
    PushSource* source = AddSource(StreamType(file));
    ASSERT_HRESULT_SUCCEEDED(graph->Render(source->Output()));
    printf("%s", DescribeGraph(graph).c_str());

    IPin* peer = nullptr;
    ASSERT_EQ(source->Output()->ConnectedTo(&peer), S_OK);
    // The owner is fetched while the pin is still held, and goes on the list before the pin is
    // released.
    IBaseFilter* decoder = Hold(PinOwner(peer));
    peer->Release();
    ASSERT_NE(decoder, nullptr);
    CLSID clsid = {};
    decoder->GetClassID(&clsid);
    // Shows that the graph chose this decoder and not another one registered for the same type.
    EXPECT_EQ(clsid, CLSID_LumettaVideoDecoder);
    IPin* out = Pin(decoder, PINDIR_OUTPUT);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(Connected(out)) << "nothing after the decoder";
    IPin* rendererPin = nullptr;
    ASSERT_EQ(out->ConnectedTo(&rendererPin), S_OK);
    IBaseFilter* renderer = Hold(PinOwner(rendererPin));
    rendererPin->Release();
    // The renderer ends the chain: it has no output pin.
    EXPECT_EQ(Hold(FindPin(renderer, PINDIR_OUTPUT)), nullptr);
}

} // namespace

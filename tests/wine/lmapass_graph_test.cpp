// The audio passthrough filter in Wine's filter graph: real MPEG-1 Layer II
// audio from a push source through lmapass.ax into a recording sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_graph.h"
#include "graph_fixture.h"
#include "graph_run.h"

namespace {

const std::string kModule = std::string(LM_BINARY_DIR) + "/lmapass.ax";
const std::string kStream = std::string(LM_SOURCE_DIR) + "/tests/wine/data/tone_l2_48k.mp2";

// {A4E81B36-0D52-47F9-8C6A-91B3D27E5F04}
const CLSID kClsid = {0xA4E81B36, 0x0D52, 0x47F9, {0x8C, 0x6A, 0x91, 0xB3, 0xD2, 0x7E, 0x5F, 0x04}};
EXTERN_C const GUID MEDIASUBTYPE_MPEG2_AUDIO;

template <typename T>
void Release(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

IPin* Pin(IBaseFilter* filter, const wchar_t* id) {
    IPin* pin = nullptr;
    filter->FindPin(id, &pin);
    return pin;
}

// One graph: source -> lmapass, and the sink once ConnectSink is called.
class AudioGraph : public testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        std::string error;
        ASSERT_TRUE(LoadMpegAudio(kStream, m_stream, error)) << error;
        ASSERT_EQ(m_stream.frames.size(), 21u);
        m_format = MakeMpeg1WaveFormat(m_stream);
        MakeAudioType(MEDIASUBTYPE_MPEG2_AUDIO, m_format, &m_inputType);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&m_graph)),
                  S_OK);
        ASSERT_EQ(CreateFilterFromModule(kModule, kClsid, &m_filter), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_filter, L"Passthru"), S_OK);
        m_in = Pin(m_filter, L"Input");
        m_out = Pin(m_filter, L"Output");
        ASSERT_TRUE(m_in && m_out);
    }
    void TearDown() override {
        if (m_graph) {
            IMediaControl* control = nullptr;
            if (SUCCEEDED(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
                control->Stop();
                control->Release();
            }
        }
        // After a failed Run, Wine's graph leaves the filters it had paused
        // paused, and then spins for ever trying to disconnect them.
        for (IBaseFilter* f : {m_filter, static_cast<IBaseFilter*>(m_source), static_cast<IBaseFilter*>(m_sink)})
            if (f)
                f->Stop();
        Release(m_in);
        Release(m_out);
        Release(m_graph);
        Release(m_filter);
        Release(m_source);
        Release(m_sink);
        CoUninitialize();
    }

    // Adds `filter` (null: out of memory) and connects its pin `id` with
    // `peer`: from it when `upstream`, else to it.
    HRESULT AddAndConnect(IBaseFilter* filter, const wchar_t* name, const wchar_t* id, IPin* peer,
                          bool upstream) {
        if (!filter)
            return E_OUTOFMEMORY;
        HRESULT hr = m_graph->AddFilter(filter, name);
        if (FAILED(hr))
            return hr;
        IPin* pin = Pin(filter, id);
        hr = upstream ? m_graph->ConnectDirect(pin, peer, nullptr) : m_graph->ConnectDirect(peer, pin, nullptr);
        pin->Release();
        return hr;
    }
    // A source of `type` connected to the filter's input.
    HRESULT ConnectSource(const CMediaType& type) {
        m_source = AudioPushSource::Create(type);
        return AddAndConnect(m_source, L"Source", L"Out", m_in, true);
    }
    HRESULT ConnectSink(const GUID& subtype = GUID_NULL, bool ownAllocator = false, IPin* from = nullptr) {
        m_sink = AudioRecordingSink::Create(MEDIATYPE_Audio, subtype, ownAllocator);
        return AddAndConnect(m_sink, L"Sink", L"In", from ? from : m_out, false);
    }
    HRESULT Control(HRESULT (STDMETHODCALLTYPE IMediaControl::*op)()) {
        IMediaControl* control = nullptr;
        HRESULT hr = m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        if (FAILED(hr))
            return hr;
        hr = (control->*op)();
        // The graph may finish the change asynchronously.
        OAFilterState state;
        control->GetState(5000, &state);
        control->Release();
        return hr;
    }
    // Frame i as a sample: times from its position, the last frame untimed.
    HRESULT PushFrame(size_t i, const AM_MEDIA_TYPE* type = nullptr) {
        const MpegAudioFrame& f = m_stream.frames[i];
        const bool timed = i + 1 < m_stream.frames.size();
        return m_source->Push(&m_stream.bytes[f.offset], f.length, timed, m_stream.FrameStart(i),
                              m_stream.FrameStart(i + 1), type);
    }
    // Whether the graph has sent `wanted` among its waiting events.
    bool SawEvent(long wanted) {
        IMediaEvent* events = nullptr;
        if (FAILED(m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events))))
            return false;
        bool seen = false;
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (!seen && events->GetEvent(&code, &p1, &p2, 500) == S_OK) {
            seen = code == wanted;
            events->FreeEventParams(code, p1, p2);
        }
        events->Release();
        return seen;
    }
    // A copy of the input type with one byte of the format block changed
    // (the low byte of the bit rate: a field the filter does not read).
    CMediaType OtherFormat(const CMediaType& type) {
        CMediaType other(type);
        other.pbFormat[20] ^= 0x01;
        return other;
    }

    MpegAudioStream m_stream;
    MPEG1WAVEFORMAT m_format = {};
    CMediaType m_inputType;
    IGraphBuilder* m_graph = nullptr;
    IBaseFilter* m_filter = nullptr;
    IPin* m_in = nullptr;
    IPin* m_out = nullptr;
    AudioPushSource* m_source = nullptr;
    AudioRecordingSink* m_sink = nullptr;
};

TEST_F(AudioGraph, OffersTheInputTypeUnderBothMpeg1Subtypes) {
    ASSERT_EQ(ConnectSource(m_inputType), S_OK);
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(m_out->EnumMediaTypes(&types), S_OK);
    const GUID* expected[] = {&MEDIASUBTYPE_MPEG1Payload, &MEDIASUBTYPE_MPEG1AudioPayload};
    for (const GUID* subtype : expected) {
        AM_MEDIA_TYPE* t = nullptr;
        ULONG got = 0;
        ASSERT_EQ(types->Next(1, &t, &got), S_OK);
        EXPECT_EQ(t->subtype, *subtype);
        CMediaType relabelled(*t);
        DeleteMediaType(t);
        relabelled.SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
        EXPECT_TRUE(relabelled == m_inputType) << "a field besides the subtype changed";
        EXPECT_EQ(relabelled.bFixedSizeSamples, m_inputType.bFixedSizeSamples);
        EXPECT_EQ(relabelled.lSampleSize, m_inputType.lSampleSize);
        EXPECT_EQ(relabelled.bTemporalCompression, m_inputType.bTemporalCompression);
        ASSERT_EQ(relabelled.cbFormat, 40u);
        EXPECT_EQ(std::memcmp(relabelled.pbFormat, &m_format, 40), 0);
    }
    AM_MEDIA_TYPE* t = nullptr;
    ULONG got = 0;
    EXPECT_EQ(types->Next(1, &t, &got), S_FALSE);
    types->Release();
}

TEST_F(AudioGraph, RefusesInputTypesThatAreNotMpeg1AudioUnderTheMpeg2Subtype) {
    struct Case {
        const char* what;
        void (*change)(CMediaType&);
        bool accepted;
    };
    const Case cases[] = {
        {"as made", [](CMediaType&) {}, true},
        {"head flags 0", [](CMediaType& t) { t.pbFormat[30] = 0; t.pbFormat[31] = 0; }, false},
        {"head flags 0x0018", [](CMediaType& t) { t.pbFormat[30] = 0x18; }, true},
        {"39-byte block", [](CMediaType& t) { t.ReallocFormatBuffer(39); }, false},
        {"format tag 0x0055", [](CMediaType& t) { t.pbFormat[0] = 0x55; }, false},
        {"MPEG-1 payload subtype", [](CMediaType& t) { t.SetSubtype(&MEDIASUBTYPE_MPEG1Payload); }, false},
        {"video major type", [](CMediaType& t) { t.SetType(&MEDIATYPE_Video); }, false},
        {"video format type", [](CMediaType& t) { t.SetFormatType(&FORMAT_VideoInfo); }, false},
    };
    for (const Case& c : cases) {
        CMediaType type(m_inputType);
        c.change(type);
        EXPECT_EQ(m_in->QueryAccept(&type), c.accepted ? S_OK : S_FALSE) << c.what;
    }
    // And in a real connection.
    CMediaType flagless(m_inputType);
    flagless.pbFormat[30] = 0;
    EXPECT_EQ(ConnectSource(flagless), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(m_in->ConnectedTo(nullptr), E_POINTER);
    IPin* peer = nullptr;
    EXPECT_EQ(m_in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST_F(AudioGraph, RefusesOutputTypesThatDoNotMatchTheInput) {
    ASSERT_EQ(ConnectSource(m_inputType), S_OK);
    struct Case {
        const char* what;
        void (*change)(CMediaType&);
        bool accepted;
    };
    const Case cases[] = {
        {"MPEG-1 payload", [](CMediaType&) {}, true},
        {"MPEG-1 audio payload", [](CMediaType& t) { t.SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload); }, true},
        {"another bit rate", [](CMediaType& t) { t.pbFormat[20] ^= 1; }, true},
        {"MPEG-2 audio subtype", [](CMediaType& t) { t.SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO); }, false},
        {"head layer 3", [](CMediaType& t) { t.pbFormat[18] = ACM_MPEG_LAYER3; }, false},
        {"head flags without MPEG-1", [](CMediaType& t) { t.pbFormat[30] &= ~0x10; }, false},
        {"format tag 0x0055", [](CMediaType& t) { t.pbFormat[0] = 0x55; }, false},
        {"39-byte block", [](CMediaType& t) { t.ReallocFormatBuffer(39); }, false},
        {"video major type", [](CMediaType& t) { t.SetType(&MEDIATYPE_Video); }, false},
        {"video format type", [](CMediaType& t) { t.SetFormatType(&FORMAT_VideoInfo); }, false},
    };
    for (const Case& c : cases) {
        CMediaType type(m_inputType);
        type.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
        c.change(type);
        EXPECT_EQ(m_out->QueryAccept(&type), c.accepted ? S_OK : S_FALSE) << c.what;
    }
}

// Every sample reaches the sink with the same bytes, length and times, under
// the subtype the sink takes; without an allocator of its own the sink reads
// the source's buffers, with one it gets copies.
TEST_F(AudioGraph, PassesEverySampleUnchanged) {
    struct Case {
        const char* what;
        const GUID* sinkSubtype;
        bool sinkAllocator;
        const GUID* expected;
    };
    const Case cases[] = {
        {"first subtype, one allocator", &GUID_NULL, false, &MEDIASUBTYPE_MPEG1Payload},
        {"second subtype", &MEDIASUBTYPE_MPEG1AudioPayload, false, &MEDIASUBTYPE_MPEG1AudioPayload},
        {"sink's own allocator", &GUID_NULL, true, &MEDIASUBTYPE_MPEG1Payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_EQ(ConnectSource(m_inputType), S_OK);
        ASSERT_EQ(ConnectSink(*c.sinkSubtype, c.sinkAllocator), S_OK);
        const CMediaType& connected = m_sink->ConnectedType();
        EXPECT_EQ(connected.subtype, *c.expected);
        EXPECT_EQ(connected.majortype, MEDIATYPE_Audio);
        EXPECT_EQ(connected.formattype, FORMAT_WaveFormatEx);
        ASSERT_EQ(connected.cbFormat, 40u);
        EXPECT_EQ(std::memcmp(connected.pbFormat, &m_format, 40), 0);

        ASSERT_EQ(Control(&IMediaControl::Run), S_OK);
        for (size_t i = 0; i < m_stream.frames.size(); ++i)
            ASSERT_EQ(PushFrame(i), S_OK) << i;
        EXPECT_EQ(m_source->PushEndOfStream(), S_OK);
        Control(&IMediaControl::Stop);

        const std::vector<AudioRecordedSample> got = m_sink->Samples();
        ASSERT_EQ(got.size(), m_stream.frames.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const MpegAudioFrame& f = m_stream.frames[i];
            const AudioRecordedSample& s = got[i];
            ASSERT_EQ(s.length, static_cast<long>(f.length)) << i;
            EXPECT_EQ(std::memcmp(s.bytes.data(), &m_stream.bytes[f.offset], f.length), 0) << i;
            if (i + 1 < got.size()) {
                EXPECT_EQ(s.timeResult, S_OK) << i;
                EXPECT_EQ(s.start, m_stream.FrameStart(i)) << i;
                EXPECT_EQ(s.stop, m_stream.FrameStart(i + 1)) << i;
            } else {
                EXPECT_EQ(s.timeResult, VFW_E_SAMPLE_TIME_NOT_SET) << "untimed sample got times";
            }
            EXPECT_TRUE(s.sync) << i;
            EXPECT_FALSE(s.typeAttached) << i;
            EXPECT_EQ(s.allocator == m_source->Allocator(), !c.sinkAllocator) << i;
        }
        EXPECT_EQ(m_sink->EndOfStreams(), 1);
    }
}

// While the graph is not stopped only the connected type passes, whether it
// is proposed to the pin or attached to a sample.
TEST_F(AudioGraph, WhilePausedRefusesAnyOtherFormat) {
    ASSERT_EQ(ConnectSource(m_inputType), S_OK);
    ASSERT_EQ(ConnectSink(), S_OK);
    const CMediaType other = OtherFormat(m_inputType);
    CMediaType otherOut = OtherFormat(m_sink->ConnectedType());
    EXPECT_EQ(m_in->QueryAccept(&other), S_OK) << "stopped: a new format is fine";

    ASSERT_EQ(Control(&IMediaControl::Pause), S_OK);
    EXPECT_EQ(m_in->QueryAccept(&m_inputType), S_OK);
    EXPECT_EQ(m_in->QueryAccept(&other), S_FALSE);
    EXPECT_EQ(m_out->QueryAccept(&otherOut), S_FALSE);
    // The connected type attached to a sample is no change: it passes, and
    // downstream sees no type change.
    EXPECT_EQ(PushFrame(0, &m_inputType), S_OK);
    EXPECT_EQ(PushFrame(1, &other), VFW_E_INVALIDMEDIATYPE);
    const std::vector<AudioRecordedSample> got = m_sink->Samples();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].typeAttached);
    EXPECT_TRUE(SawEvent(EC_ERRORABORT)) << "the refused type must abort the stream";

    Control(&IMediaControl::Stop);
    EXPECT_EQ(m_in->QueryAccept(&other), S_OK);
}

// The stream decoded by ffmpeg: interleaved 16-bit samples.
std::vector<int16_t> ReferencePcm() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string reference = std::string(temp) + "lmapass_reference.raw";
    std::string source = kStream;
    for (char& c : source)
        if (c == '/')
            c = '\\';
    std::vector<int16_t> pcm;
    if (RunProcess(HostTool("ffmpeg") + " -nostdin -hide_banner -loglevel error -y -i \"" + source +
                       "\" -f s16le -acodec pcm_s16le \"" + reference + "\"",
                   60000) != 0)
        return pcm;
    const std::vector<uint8_t> bytes = ReadFileBytes(reference);
    DeleteFileA(reference.c_str());
    pcm.resize(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// Wine's MPEG audio decoders behind the filter, each decoding the relabelled
// stream as ffmpeg does. Neither takes the MPEG-2 audio subtype. Both are
// connected under the second subtype, MPEG1AudioPayload (the subtype of the
// format tag): the ACM wrapper (Wine's mpg123-based ACM codec) refuses
// MPEG1Payload, and Wine 8's MPEG Audio Decoder (GStreamer's mpg123 plugin)
// connects under it but then fails to start streaming ("unknown subtype").
TEST_F(AudioGraph, Mpeg1AudioDecodersDecodeTheRelabelledStream) {
    const std::vector<int16_t> expected = ReferencePcm();
    ASSERT_EQ(expected.size(), m_stream.frames.size() * m_stream.samplesPerFrame * 2);
    const struct {
        const char* name;
        const CLSID* clsid;
        const GUID* subtype;
    } decoders[] = {
        {"MPEG Audio Decoder", &CLSID_CMpegAudioCodec, &MEDIASUBTYPE_MPEG1AudioPayload},
        {"ACM wrapper", &CLSID_ACMWrapper, &MEDIASUBTYPE_MPEG1AudioPayload},
    };
    for (const auto& d : decoders) {
        SCOPED_TRACE(d.name);
        TearDown();
        SetUp();
        ASSERT_EQ(ConnectSource(m_inputType), S_OK);
        IBaseFilter* decoder = nullptr;
        ASSERT_EQ(CoCreateInstance(*d.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&decoder)),
                  S_OK);
        ASSERT_EQ(m_graph->AddFilter(decoder, L"Decoder"), S_OK);
        IPin* decoderIn = FindPin(decoder, PINDIR_INPUT);
        IPin* decoderOut = FindPin(decoder, PINDIR_OUTPUT);
        decoder->Release();
        ASSERT_TRUE(decoderIn && decoderOut);
        CMediaType forced(m_inputType);
        forced.SetSubtype(d.subtype);
        HRESULT hr = m_graph->ConnectDirect(m_out, decoderIn, &forced);
        decoderIn->Release();
        if (hr == S_OK)
            hr = ConnectSink(MEDIASUBTYPE_PCM, false, decoderOut);
        decoderOut->Release();
        ASSERT_EQ(hr, S_OK);
        AM_MEDIA_TYPE relabelled = {};
        ASSERT_EQ(m_out->ConnectionMediaType(&relabelled), S_OK);
        EXPECT_EQ(relabelled.subtype, *d.subtype);
        FreeMediaType(relabelled);
        const CMediaType& pcm = m_sink->ConnectedType();
        ASSERT_GE(pcm.cbFormat, sizeof(WAVEFORMATEX));
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(pcm.pbFormat);
        EXPECT_EQ(wave->nChannels, 2);
        EXPECT_EQ(wave->nSamplesPerSec, 48000u);
        ASSERT_EQ(wave->wBitsPerSample, 16);

        ASSERT_EQ(Control(&IMediaControl::Run), S_OK);
        for (size_t i = 0; i < m_stream.frames.size(); ++i)
            ASSERT_EQ(PushFrame(i), S_OK) << i;
        m_source->PushEndOfStream();
        // A decoder may deliver from a thread of its own.
        for (int i = 0; i < 100 && m_sink->EndOfStreams() == 0; ++i)
            Sleep(50);
        EXPECT_EQ(m_sink->EndOfStreams(), 1);
        Control(&IMediaControl::Stop);
        std::vector<int16_t> decoded;
        for (const AudioRecordedSample& s : m_sink->Samples()) {
            const auto* p = reinterpret_cast<const int16_t*>(s.bytes.data());
            decoded.insert(decoded.end(), p, p + s.bytes.size() / 2);
        }
        ASSERT_EQ(decoded.size(), expected.size());
        int worst = 0;
        for (size_t i = 0; i < decoded.size(); ++i)
            worst = std::max(worst, std::abs(decoded[i] - expected[i]));
        // Float decoders round differently; a wrong stream differs by thousands.
        EXPECT_LE(worst, 4);
    }
}

} // namespace

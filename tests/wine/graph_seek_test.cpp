// Seeking a movie through the decoder in a media player's graph: the
// graph's IMediaSeeking reaches the source through the decoder's output
// pin, with the platform's renderers downstream.
#include <gtest/gtest.h>

#include "graph_fixture.h"
#include "graph_run.h"
#include "push_source.h"

namespace {

class Seek : public testing::Test {
protected:
    // COM must be up on this thread before a test creates its graph, and CoUninitialize runs only
    // after the test's locals are gone.
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    void TearDown() override { CoUninitialize(); }
};

struct Delivered {
    REFERENCE_TIME start = 0;
    bool timed = false, sync = false, discontinuity = false;
};

// Records every sample a Sample Grabber passes on: times and flags.
class FlagRecorder : public ISampleGrabberCB {
public:
    // The lock guards m_samples: samples are appended while the graph streams, and the test polls
    // the list from its own thread.
    FlagRecorder() { InitializeCriticalSection(&m_cs); }
    ~FlagRecorder() { DeleteCriticalSection(&m_cs); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; } // lives on the test's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        Delivered d;
        REFERENCE_TIME stop = 0;
        // Any success code counts as timed, including the one for a sample with a start but no
        // stop time. For an untimed sample the flag stays false, so `start` must not be relied on.
        d.timed = SUCCEEDED(sample->GetTime(&d.start, &stop));
        // S_FALSE is the "no" answer here and would pass SUCCEEDED, hence the comparison with
        // S_OK.
        d.sync = sample->IsSyncPoint() == S_OK;
        d.discontinuity = sample->IsDiscontinuity() == S_OK;
        EnterCriticalSection(&m_cs);
        m_samples.push_back(d);
        LeaveCriticalSection(&m_cs);
        return S_OK;
    }
    // The flags and times wanted here come with the IMediaSample, which this callback does not
    // receive.
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }
    // Returns a copy made under the lock, so the caller can walk it while further samples arrive.
    std::vector<Delivered> Samples() {
        EnterCriticalSection(&m_cs);
        std::vector<Delivered> copy = m_samples;
        LeaveCriticalSection(&m_cs);
        return copy;
    }

private:
    CRITICAL_SECTION m_cs;
    std::vector<Delivered> m_samples;
};

template <class T> void SafeRelease(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

// upstream -> lmvdec -> Sample Grabber -> renderer, connected by the graph.
struct PlayerGraph {
    // Each pointer holds a reference of its own or is null. Build may stop half way, and the
    // destructor then releases whatever was obtained.
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaSeeking* seeking = nullptr;
    IBaseFilter* decoder = nullptr;
    IBaseFilter* renderer = nullptr;
    IBaseFilter* grabber = nullptr;

    // Adds source, decoder and renderer, connects them, and splices the grabber in last, on the
    // finished connection at the decoder's output. `callback` may be null, and then there is no
    // grabber. On failure it returns at once and leaves the cleanup to the destructor.
    HRESULT Build(IBaseFilter* upstream, const CLSID& rendererId, const wchar_t* rendererName,
                  ISampleGrabberCB* callback) {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                      reinterpret_cast<void**>(&graph));
        if (FAILED(hr))
            return hr;
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        if (FAILED(hr = graph->AddFilter(upstream, L"Source")))
            return hr;
        // A null decoder with a successful `hr` would look like success to the caller, so that
        // case becomes E_FAIL; the renderer below is treated alike.
        if (!(decoder = CreateDecoder(&hr)) || FAILED(hr = graph->AddFilter(decoder, L"Decoder")))
            return FAILED(hr) ? hr : E_FAIL;
        if (!(renderer = AddFilter(graph, rendererId, rendererName, &hr)))
            return FAILED(hr) ? hr : E_FAIL;
        IPin* out = FindPin(upstream, PINDIR_OUTPUT);
        IPin* in = FindPin(decoder, PINDIR_INPUT);
        IPin* dout = FindPin(decoder, PINDIR_OUTPUT);
        IPin* rin = FindPin(renderer, PINDIR_INPUT);
        // FindPin's results are checked together, so one missing pin gives E_FAIL and the four
        // releases below still run. ConnectDirect allows no filter between source and decoder.
        hr = out && in && dout && rin ? graph->ConnectDirect(out, in, nullptr) : E_FAIL;
        if (SUCCEEDED(hr))
            hr = graph->Connect(dout, rin);
        if (SUCCEEDED(hr) && callback)
            grabber = SpliceGrabber(graph, dout, callback, &hr);
        SafeRelease(out);
        SafeRelease(in);
        SafeRelease(dout);
        SafeRelease(rin);
        return hr;
    }
    // The graph is stopped before anything is released, so that no filter is still streaming when
    // its reference goes. Destroying the object also ends the callbacks, which is why the recorder
    // has to outlive it.
    ~PlayerGraph() {
        if (control)
            control->Stop();
        SafeRelease(seeking);
        SafeRelease(control);
        SafeRelease(grabber);
        SafeRelease(renderer);
        SafeRelease(decoder);
        SafeRelease(graph);
    }
};

// Waits for EC_COMPLETE (or an abort), pumping messages; the event code or 0.
long WaitForEnd(IGraphBuilder* graph, DWORD timeoutMs) {
    IMediaEvent* events = nullptr;
    if (FAILED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events))))
        return 0;
    long code = 0;
    // Time is counted in pump rounds of 20 ms, not by a clock: 30000 allows 1500 rounds, and the
    // real wait can be longer.
    for (DWORD waited = 0; !code && waited < timeoutMs; waited += 20) {
        long ev = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // A timeout of 0 makes GetEvent return at once when the queue is empty, so the waiting
        // happens in PumpMessages, where window messages get handled.
        while (!code && events->GetEvent(&ev, &p1, &p2, 0) == S_OK) {
            if (ev == EC_COMPLETE || ev == EC_ERRORABORT || ev == EC_USERABORT)
                code = ev;
            // Parameters are freed for every event fetched, the final one included, since some
            // events carry allocated data.
            events->FreeEventParams(ev, p1, p2);
        }
        if (!code)
            PumpMessages(20);
    }
    events->Release();
    return code;
}

// Display index of the first picture a restart at `r` delivers: the
// pictures before its GOP plus the temporal_reference of its I picture.
uint32_t FirstDisplayAfter(const MediaFile& f, const RestartPoint& r) {
    const std::vector<uint8_t>& b = f.bytes;
    // Looks for the first picture start code, 00 00 01 00, from the restart on; the bound keeps
    // b[i + 5] inside the file. The temporal_reference is the 10 bits after it: all of byte 4 and
    // the top two bits of byte 5. Bytes 00 80 give (0 << 2) | 2 = 2, so with 4 pictures before,
    // the result is 6.
    for (size_t i = r.offset; i + 5 < b.size(); ++i)
        if (!b[i] && !b[i + 1] && b[i + 2] == 1 && b[i + 3] == 0x00)
            return r.picturesBefore + ((b[i + 4] << 2) | (b[i + 5] >> 6));
    // Without a picture header after the restart, the count of pictures before it is the best
    // index there is.
    return r.picturesBefore;
}

// The test source seeking only through its output pin, as a splitter does
// whose filter the graph does not ask: the graph's seeking must pass
// through every filter downstream of it.
class PinSeekingSource : public StreamSource {
public:
    explicit PinSeekingSource(HRESULT* phr) : StreamSource(nullptr, phr) {}
    // Only the filter's answer changes: the two seeking interfaces are refused with a null
    // pointer, and everything else goes to the base class. The output pin is a separate object and
    // is not affected.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
            if (ppv)
                *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return StreamSource::NonDelegatingQueryInterface(riid, ppv);
    }
};

struct RendererCase {
    const CLSID* clsid;
    const wchar_t* name;
};

TEST_F(Seek, GraphSeeksThroughTheDecoderMidStream) {
    // The Null Renderer needs no window, whereas the Video Renderer brings its own type
    // negotiation and a window whose messages must be pumped.
    const RendererCase renderers[] = {{&CLSID_NullRenderer, L"Null Renderer"},
                                      {&CLSID_VideoRenderer, L"Video Renderer"}};
    for (const RendererCase& rc : renderers) {
        SCOPED_TRACE(testing::Message() << "renderer " << (rc.clsid == &CLSID_NullRenderer ? "null" : "vr"));
        HRESULT hr = S_OK;
        StreamSource* source = Referenced(new PinSeekingSource(&hr));
        ASSERT_HRESULT_SUCCEEDED(hr);
        ASSERT_HRESULT_SUCCEEDED(source->LoadFile(StreamPath("m2v_prog_ipb.m2v")));
        const MediaFile& f = source->File();
        const int64_t d = f.frameDuration;
        // Declared outside the block below, so that the graph is gone before the recorder its
        // grabber calls back.
        FlagRecorder recorder;
        {
            PlayerGraph g;
            ASSERT_HRESULT_SUCCEEDED(g.Build(source, *rc.clsid, rc.name, &recorder));
            ASSERT_NE(g.seeking, nullptr);

            // The decoder's own output pin passes seeking upstream.
            IPin* dout = FindPin(g.decoder, PINDIR_OUTPUT);
            IMediaSeeking* pinSeeking = nullptr;
            ASSERT_HRESULT_SUCCEEDED(dout->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pinSeeking)));
            dout->Release();
            LONGLONG pinDuration = 0;
            // Asked at the pin first, then through the graph below: if only the second fails, the
            // decoder is not the cause.
            EXPECT_HRESULT_SUCCEEDED(pinSeeking->GetDuration(&pinDuration));
            EXPECT_EQ(pinDuration, static_cast<LONGLONG>(f.pictures) * d);
            pinSeeking->Release();

            LONGLONG duration = 0;
            EXPECT_HRESULT_SUCCEEDED(g.seeking->GetDuration(&duration));
            EXPECT_EQ(duration, static_cast<LONGLONG>(f.pictures) * d);
            IMediaPosition* position = nullptr;
            ASSERT_HRESULT_SUCCEEDED(g.graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)));
            REFTIME seconds = 0;
            EXPECT_HRESULT_SUCCEEDED(position->get_Duration(&seconds));
            // IMediaPosition counts in seconds and IMediaSeeking in units of 100 ns, hence 1e7: a
            // duration of 4000000 is 0.4 s.
            EXPECT_DOUBLE_EQ(seconds, static_cast<double>(duration) / 1e7);
            position->Release();

            // Play a few pictures, then seek to picture 6 while running.
            source->Gate(true);
            ASSERT_HRESULT_SUCCEEDED(g.control->Run());
            const DWORD until = GetTickCount() + 20000;
            // Counts pictures recorded, not samples pushed, because a pushed sample need not bring
            // out a picture at once. The deadline keeps a stalled graph from hanging the test.
            while (recorder.Samples().size() < 2 && GetTickCount() < until) {
                source->Push(1);
                PumpMessages(20);
            }
            const size_t before = recorder.Samples().size();
            ASSERT_GE(before, 2u);
            // Pictures must remain undelivered, otherwise this would be a seek after the end and
            // not in mid-stream.
            ASSERT_LT(before, f.pictures);
            LONGLONG at = 6 * d;
            EXPECT_HRESULT_SUCCEEDED(
                g.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
            // Opened only after the seek, so that the source can't run to the end from the old
            // position first.
            source->Gate(false);
            EXPECT_EQ(WaitForEnd(g.graph, 30000), EC_COMPLETE);
            LONGLONG current = -1;
            // At the end the position must have passed the target without exceeding the duration;
            // one that started again from zero after the seek would fall short.
            EXPECT_HRESULT_SUCCEEDED(g.seeking->GetCurrentPosition(&current));
            EXPECT_GE(current, at);
            EXPECT_LE(current, duration);

            const std::vector<Delivered> got = recorder.Samples();
            // The restart: the last discontinuity, after what came before the seek.
            size_t first = got.size();
            // Searched from the back because the start of the first run can carry a discontinuity
            // too. The decrement inside the condition lets the unsigned index end at 0. If none is
            // found, `first` stays at the size and the assertion below fails.
            for (size_t i = got.size(); i-- > 0;)
                if (got[i].discontinuity) {
                    first = i;
                    break;
                }
            ASSERT_LT(first, got.size());
            EXPECT_GE(first, before);
            // The expected first picture is worked out from the stream itself. It may lie before
            // picture 6, as decoding has to begin at a group of pictures, but not after it.
            const uint32_t display = FirstDisplayAfter(f, RestartBefore(f, 6));
            EXPECT_LE(display, 6u);
            // Every picture from `display` to the end must arrive, and none displayed earlier:
            // with 10 pictures and a display index of 6, exactly 4.
            ASSERT_EQ(got.size() - first, f.pictures - display);
            EXPECT_TRUE(got[first].sync);
            for (size_t j = 0; first + j < got.size(); ++j) {
                EXPECT_TRUE(got[first + j].timed) << "picture " << j;
                // Times go on from the place in the movie and don't restart at zero: with display
                // index 6 and 400000 per picture, the first starts at 2400000.
                EXPECT_EQ(got[first + j].start, static_cast<REFERENCE_TIME>(display + j) * d) << "picture " << j;
            }
        }
        // The test's own reference is dropped last, after the graph has let go of the filter.
        source->Release();
    }
}

TEST_F(Seek, WithoutSeekingUpstreamTheGraphFailsCleanly) {
    // The decoder alone: its output pin answers, but there is nothing upstream.
    HRESULT hr = S_OK;
    IBaseFilter* decoder = CreateDecoder(&hr);
    ASSERT_NE(decoder, nullptr);
    IPin* dout = FindPin(decoder, PINDIR_OUTPUT);
    IMediaSeeking* pinSeeking = nullptr;
    ASSERT_HRESULT_SUCCEEDED(dout->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pinSeeking)));
    LONGLONG value = 0;
    // With the input pin unconnected the answer is E_NOTIMPL; the connected case further down
    // expects another code, so the two must not be merged.
    EXPECT_EQ(pinSeeking->GetDuration(&value), E_NOTIMPL);
    EXPECT_EQ(pinSeeking->SetPositions(&value, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              E_NOTIMPL);
    pinSeeking->Release();
    dout->Release();
    decoder->Release();

    // A source that cannot seek, behind the decoder in a running graph.
    StreamSource* typer = Referenced(new StreamSource(nullptr, &hr));
    // This source never enters a graph; it only supplies the media type and the parsed file for
    // the PushSource.
    ASSERT_HRESULT_SUCCEEDED(typer->LoadFile(StreamPath("m2v_prog_ipb.m2v")));
    CMediaType type;
    ASSERT_HRESULT_SUCCEEDED(typer->Pin()->GetMediaType(0, &type));
    PushSource* source = PushSource::Create(type);
    source->AddRef();
    source->SetSamples(typer->File());
    typer->Release();
    {
        PlayerGraph g;
        ASSERT_HRESULT_SUCCEEDED(g.Build(source, CLSID_NullRenderer, L"Null Renderer", nullptr));
        IPin* out = FindPin(g.decoder, PINDIR_OUTPUT);
        IMediaSeeking* s = nullptr;
        ASSERT_HRESULT_SUCCEEDED(out->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)));
        out->Release();
        // Now something is connected upstream but offers no seeking, and the decoder's pin reports
        // that as E_NOINTERFACE.
        EXPECT_EQ(s->GetDuration(&value), E_NOINTERFACE);
        s->Release();
        EXPECT_HRESULT_FAILED(g.seeking->GetDuration(&value));
        ASSERT_HRESULT_SUCCEEDED(g.control->Run());
        LONGLONG at = 0;
        EXPECT_HRESULT_FAILED(
            g.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
        // The refused seek must leave the running graph undisturbed: it still plays to its normal
        // end.
        EXPECT_EQ(WaitForEnd(g.graph, 30000), EC_COMPLETE);
    }
    source->Release();
}

} // namespace

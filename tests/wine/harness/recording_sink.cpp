/*
 * Records what an upstream filter delivers and plays scripted reactions back to it. The pin hands
 * out a wrapping allocator that notes each buffer's request flags under the sample's pointer and
 * attaches scripted types. When that sample arrives, Record looks the flags up by the same
 * pointer, stores the sample and sends the quality messages due. m_lock guards the filter state,
 * the allocator's creation and a held-back end of stream; m_recordLock guards the recorded samples
 * and the scripts. Seeking calls are forwarded to the nearest upstream pin that answers them.
 */
#include "recording_sink.h"

#include <dvdmedia.h>

#include <cstring>

namespace {

// Picture size of a video format block (VIDEOINFOHEADER or VIDEOINFOHEADER2).
bool PictureSize(const AM_MEDIA_TYPE& mt, LONG* width, LONG* height) {
    // Stays null for other format types and for blocks too short for their struct; the outputs are
    // then not written. The height loses its sign, so a top-down picture of -480 compares equal to
    // one of 480.
    const BITMAPINFOHEADER* bmi = nullptr;
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
        bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
        bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    if (!bmi)
        return false;
    *width = bmi->biWidth;
    *height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
    return true;
}

} // namespace

// An allocator in front of the platform's memory allocator: it notes the
// flags of every GetBuffer, attaches scripted media types to buffers and
// enlarges the buffers on request. Samples go back to the inner allocator.
class ScriptedAllocator : public IMemAllocator {
public:
    // Takes over the caller's reference on `inner` and gives it up in the destructor. m_ref starts
    // at 1 for the sink that creates the object.
    ScriptedAllocator(RecordingSink* sink, IMemAllocator* inner) : m_sink(sink), m_inner(inner) {}
    virtual ~ScriptedAllocator() { m_inner->Release(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
            *ppv = static_cast<IMemAllocator*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because m_ref is gone once the object deletes itself.
        const LONG n = InterlockedDecrement(&m_ref);
        if (!n)
            delete this;
        return n;
    }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        if (!request)
            return E_POINTER;
        // Works on a copy, so the caller's request stays as it was. With a minimum of 100000, a
        // request for 65536 bytes goes on as 100000 and `actual` reports what was granted.
        ALLOCATOR_PROPERTIES want = *request;
        if (want.cbBuffer < m_sink->m_minBuffer)
            want.cbBuffer = m_sink->m_minBuffer;
        return m_inner->SetProperties(&want, actual);
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override { return m_inner->GetProperties(props); }
    STDMETHODIMP Commit() override { return m_inner->Commit(); }
    STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                           DWORD flags) override {
        // Called before taking m_recordLock, since it can block until a buffer is free. Record
        // needs that lock to finish with a sample, so waiting here with it held could keep the
        // buffer from ever coming back.
        HRESULT hr = m_inner->GetBuffer(sample, start, stop, flags);
        if (FAILED(hr) || !*sample)
            return hr;
        CAutoLock lock(&m_sink->m_recordLock);
        // The inner allocator reuses its samples, so this also overwrites the note of a buffer
        // that was handed out but never delivered.
        m_sink->m_bufferFlags[*sample] = flags;
        // Only successful calls are numbered. The number never goes back, so a scripted type is
        // attached once although its entry stays in the map.
        const long n = m_sink->m_buffers++;
        auto it = m_sink->m_attach.find(n);
        if (it != m_sink->m_attach.end())
            (*sample)->SetMediaType(&it->second);
        return hr;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return m_inner->ReleaseBuffer(sample); }

private:
    volatile LONG m_ref = 1;
    // Held without a reference: the sink owns one on this allocator, and one in return would keep
    // both alive. The sink must therefore outlive calls to SetProperties and GetBuffer.
    RecordingSink* m_sink;
    IMemAllocator* m_inner;
};

// ---- pin ----

RecordingPin::RecordingPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("Recording pin", filter, lock, phr, L"In"), m_sink(filter) {}

HRESULT RecordingPin::CheckMediaType(const CMediaType* type) {
    if (!type || !IsEqualGUID(*type->Type(), MEDIATYPE_Video))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_sink->m_accept && !m_sink->m_accept(*type))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// The pin proposes no types of its own, so the upstream pin has to offer one.
HRESULT RecordingPin::GetMediaType(int position, CMediaType*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

STDMETHODIMP RecordingPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    // Counted before the checks, so null and refused queries count too.
    InterlockedIncrement(&m_sink->m_queryAccepts);
    if (!type)
        return E_POINTER;
    CMediaType mt(*type);
    if (CheckMediaType(&mt) != S_OK)
        return S_FALSE;
    LONG w0, h0, w1, h1;
    // Sizes are compared only when connected and both can be read. Connected at 720 x 480, a query
    // for 720 x 576 is refused if size changes are turned off, while a format block that
    // PictureSize can't read passes.
    if (IsConnected() && PictureSize(m_mt, &w0, &h0) && PictureSize(*type, &w1, &h1) &&
        (w0 != w1 || h0 != h1) && !m_sink->m_acceptSizeChange)
        return S_FALSE;
    return S_OK;
}

STDMETHODIMP RecordingPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // Made at the first request and then kept, so every caller gets the same allocator and the
    // buffer numbering carries on across reconnections. The sink keeps the first reference; the
    // caller gets one of its own.
    if (!m_sink->m_allocator) {
        IMemAllocator* inner = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IMemAllocator, reinterpret_cast<void**>(&inner));
        if (FAILED(hr))
            return hr;
        m_sink->m_allocator = new ScriptedAllocator(m_sink, inner);
    }
    *allocator = m_sink->m_allocator;
    (*allocator)->AddRef();
    return S_OK;
}

STDMETHODIMP RecordingPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    return CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

STDMETHODIMP RecordingPin::Receive(IMediaSample* sample) {
    // The base class refuses samples during a flush and takes over a type attached to the sample,
    // so Record runs only on accepted ones.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return m_sink->Record(sample);
}

STDMETHODIMP RecordingPin::EndOfStream() {
    {
        // The inner scope lets go of m_recordLock before the filter lock is taken, so the two are
        // not held together.
        CAutoLock lock(&m_sink->m_recordLock);
        InterlockedIncrement(&m_sink->m_eos);
    }
    // Set whatever the filter state, so WaitForEndOfStream also works in a paused graph.
    SetEvent(m_sink->m_eosEvent);
    CAutoLock lock(m_pLock);
    // The state is read under the filter lock that Run holds too. Either Run has finished and the
    // event goes out now, or the flag is set in time for Run to find it.
    if (m_sink->m_State == State_Running)
        m_sink->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_sink)));
    else
        m_sink->m_eosPending = true;
    return S_OK;
}

STDMETHODIMP RecordingPin::BeginFlush() {
    InterlockedIncrement(&m_sink->m_flushes);
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP RecordingPin::EndFlush() {
    // A flush discards the old stream, so its end must neither be reported by a later Run nor
    // satisfy a wait meant for the data that follows.
    m_sink->m_eosPending = false;
    ResetEvent(m_sink->m_eosEvent);
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP RecordingPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return CBasePin::NewSegment(start, stop, rate);
}

// ---- filter ----

RecordingSink::RecordingSink(HRESULT* phr)
    : CBaseFilter("Lumetta recording sink", nullptr, &m_lock, CLSID_LumettaRecordingSink) {
    m_pin = new RecordingPin(this, &m_lock, phr);
    // Manual reset: once signalled, every wait returns at once until EndFlush or Clear resets it.
    m_eosEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

RecordingSink::~RecordingSink() {
    delete m_pin;
    // Released and not deleted, since an upstream pin may still hold a reference.
    if (m_allocator)
        m_allocator->Release();
    CloseHandle(m_eosEvent);
}

STDMETHODIMP RecordingSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags))
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    // The graph looks for seeking on its renderers, so the filter itself must answer for this
    // interface.
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* RecordingSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

STDMETHODIMP RecordingSink::Run(REFERENCE_TIME start) {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Run(start);
    // Sends the completion that EndOfStream held back while the filter was not running. Clearing
    // the flag first means it goes out once.
    if (SUCCEEDED(hr) && m_eosPending) {
        m_eosPending = false;
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    }
    return hr;
}

STDMETHODIMP RecordingSink::Stop() {
    CAutoLock lock(&m_lock);
    // Without this, the next Run would report the end of a stream that was stopped.
    m_eosPending = false;
    return CBaseFilter::Stop();
}

void RecordingSink::AttachTypeToBuffer(long n, const CMediaType& type) {
    CAutoLock lock(&m_recordLock);
    // A second type for the same buffer replaces the first, whereas NotifyAfterSample keeps every
    // message given for a number.
    m_attach[n] = type;
}

void RecordingSink::NotifyAfterSample(long n, const Quality& q) {
    CAutoLock lock(&m_recordLock);
    m_notify.insert({n, q});
}

// The caller must hold m_recordLock. The entry is removed as it is read; 0 means either no flags
// or a buffer that did not come from the scripted allocator.
DWORD RecordingSink::TakeBufferFlags(IMediaSample* sample) {
    auto it = m_bufferFlags.find(sample);
    if (it == m_bufferFlags.end())
        return 0;
    const DWORD flags = it->second;
    m_bufferFlags.erase(it);
    return flags;
}

HRESULT RecordingSink::Record(IMediaSample* sample) {
    RecordedSample r;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const long length = sample->GetActualDataLength();
    if (m_keepBytes && data && length > 0)
        r.bytes.assign(data, data + length);
    r.timeResult = sample->GetTime(&r.start, &r.stop);
    // These calls answer no with S_FALSE, which is a success code, so each result is compared with
    // S_OK.
    r.sync = sample->IsSyncPoint() == S_OK;
    r.discontinuity = sample->IsDiscontinuity() == S_OK;
    r.preroll = sample->IsPreroll() == S_OK;
    AM_MEDIA_TYPE* attached = nullptr;
    // GetMediaType gives S_FALSE when no type is attached. Otherwise it allocates a copy, which
    // has to be freed here.
    if (sample->GetMediaType(&attached) == S_OK && attached) {
        r.typeAttached = true;
        // The base pin has taken the new type already; keep it all the same.
        const CMediaType changed(*attached);
        m_pin->SetMediaType(&changed);
        DeleteMediaType(attached);
    }
    // Read after any change above, so the record names the type this sample's own data is in.
    r.type = m_pin->CurrentMediaType();
    std::vector<Quality> send;
    {
        CAutoLock lock(&m_recordLock);
        r.bufferFlags = TakeBufferFlags(sample);
        // Numbering starts at 0 and Clear restarts it, but the scripts stay: a message set for
        // sample 0 goes out again for the first sample after Clear.
        const long n = m_received++;
        auto range = m_notify.equal_range(n);
        for (auto it = range.first; it != range.second; ++it)
            send.push_back(it->second);
        m_samples.push_back(std::move(r));
    }
    // Sent from a copy, after m_recordLock is released, because Notify runs upstream code that may
    // in turn wait on a thread calling GetBuffer.
    for (const Quality& q : send)
        m_pin->PassNotify(q);
    return S_OK;
}

std::vector<RecordedSample> RecordingSink::Samples() {
    CAutoLock lock(&m_recordLock);
    // Returns a copy made under the lock, so the caller can read it while streaming goes on.
    return m_samples;
}

long RecordingSink::SampleCount() {
    CAutoLock lock(&m_recordLock);
    return static_cast<long>(m_samples.size());
}

bool RecordingSink::WaitForEndOfStream(DWORD timeoutMs) {
    return WaitForSingleObject(m_eosEvent, timeoutMs) == WAIT_OBJECT_0;
}

void RecordingSink::Clear() {
    CAutoLock lock(&m_recordLock);
    // Only results are cleared. The scripts, the settings, the notes on buffers still out and the
    // count of buffers handed out all stay.
    m_samples.clear();
    m_received = 0;
    m_eos = 0;
    m_flushes = 0;
    m_queryAccepts = 0;
    ResetEvent(m_eosEvent);
}

IMediaSeeking* RecordingSink::Upstream() {
    // Walk upstream from the connected pin until a pin answers IMediaSeeking.
    IPin* pin = m_pin->GetConnected();
    // GetConnected adds no reference, but the loop releases each pin it has finished with.
    if (pin)
        pin->AddRef();
    // Each round asks one output pin, then moves to the pin feeding its filter. If a decoder's
    // output does not answer, the next round asks the splitter's output behind it. The limit of 16
    // keeps the walk finite. An interface that is found goes back with a reference the caller must
    // release.
    for (int depth = 0; pin && depth < 16; ++depth) {
        IMediaSeeking* seeking = nullptr;
        if (SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) {
            pin->Release();
            return seeking;
        }
        PIN_INFO info = {};
        pin->QueryPinInfo(&info);
        pin->Release();
        pin = nullptr;
        if (!info.pFilter)
            break;
        IEnumPins* pins = nullptr;
        if (SUCCEEDED(info.pFilter->EnumPins(&pins))) {
            IPin* p;
            // Stops at the first connected input pin, so only one branch of a filter with several
            // inputs is followed. A source has no such pin, which leaves `pin` null and ends the
            // walk.
            while (!pin && pins->Next(1, &p, nullptr) == S_OK) {
                PIN_DIRECTION dir;
                if (SUCCEEDED(p->QueryDirection(&dir)) && dir == PINDIR_INPUT)
                    p->ConnectedTo(&pin);
                p->Release();
            }
            pins->Release();
        }
        // QueryPinInfo returned the filter with a reference.
        info.pFilter->Release();
    }
    // Still set only when the depth limit ended the loop.
    if (pin)
        pin->Release();
    return nullptr;
}

// Declares locals and returns, so it must be the last thing in a method, and no parameter may be
// called `up` or `hr`. The result is kept before the interface is released; with nothing upstream
// to ask, the method answers E_NOTIMPL.
#define LM_PASS_UP(call)                                                                           \
    IMediaSeeking* up = Upstream();                                                                \
    if (!up)                                                                                       \
        return E_NOTIMPL;                                                                          \
    const HRESULT hr = up->call;                                                                   \
    up->Release();                                                                                 \
    return hr

// Each of these methods repeats the walk, so no interface is cached and a rebuilt graph is
// followed as it stands.
STDMETHODIMP RecordingSink::GetCapabilities(DWORD* c) { LM_PASS_UP(GetCapabilities(c)); }
STDMETHODIMP RecordingSink::CheckCapabilities(DWORD* c) { LM_PASS_UP(CheckCapabilities(c)); }
STDMETHODIMP RecordingSink::IsFormatSupported(const GUID* f) { LM_PASS_UP(IsFormatSupported(f)); }
STDMETHODIMP RecordingSink::QueryPreferredFormat(GUID* f) { LM_PASS_UP(QueryPreferredFormat(f)); }
STDMETHODIMP RecordingSink::GetTimeFormat(GUID* f) { LM_PASS_UP(GetTimeFormat(f)); }
STDMETHODIMP RecordingSink::IsUsingTimeFormat(const GUID* f) { LM_PASS_UP(IsUsingTimeFormat(f)); }
STDMETHODIMP RecordingSink::SetTimeFormat(const GUID* f) { LM_PASS_UP(SetTimeFormat(f)); }
STDMETHODIMP RecordingSink::GetDuration(LONGLONG* d) { LM_PASS_UP(GetDuration(d)); }
STDMETHODIMP RecordingSink::GetStopPosition(LONGLONG* s) { LM_PASS_UP(GetStopPosition(s)); }
STDMETHODIMP RecordingSink::GetCurrentPosition(LONGLONG* c) { LM_PASS_UP(GetCurrentPosition(c)); }
STDMETHODIMP RecordingSink::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
    LM_PASS_UP(ConvertTimeFormat(t, tf, s, sf));
}
STDMETHODIMP RecordingSink::SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) {
    LM_PASS_UP(SetPositions(c, cf, s, sf));
}
STDMETHODIMP RecordingSink::GetPositions(LONGLONG* c, LONGLONG* s) { LM_PASS_UP(GetPositions(c, s)); }
STDMETHODIMP RecordingSink::GetAvailable(LONGLONG* e, LONGLONG* l) { LM_PASS_UP(GetAvailable(e, l)); }
STDMETHODIMP RecordingSink::SetRate(double r) { LM_PASS_UP(SetRate(r)); }
STDMETHODIMP RecordingSink::GetRate(double* r) { LM_PASS_UP(GetRate(r)); }
STDMETHODIMP RecordingSink::GetPreroll(LONGLONG* p) { LM_PASS_UP(GetPreroll(p)); }

#undef LM_PASS_UP


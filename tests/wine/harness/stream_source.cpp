/*
 * Feeds a parsed video file into a DirectShow graph from a worker thread. Load or LoadBytes fills
 * m_file, FillMediaType describes it for the connection, and Active copies a plan into the pin and
 * starts the thread. Push then takes one plan entry at a time, copies its bytes out of m_file and
 * delivers them. A seek flushes, joins the thread, swaps the pin's plan and starts a new thread.
 * The plan and its index are shared under m_planLock, while m_stop and the gate semaphore tell the
 * thread when to go on or end.
 */
#include "stream_source.h"

#include <dvdmedia.h>

#include <algorithm>
#include <cstring>

// The largest entry, 65536, matches the floor in DecideBufferSize. That method does not look at
// the default cut of an elementary stream, so a larger entry here needs a higher floor there.
const std::vector<uint32_t> kVaryingSampleSizes = {4096, 1, 777, 65536, 13, 2000, 188, 30000};

namespace {

// The first call counts the terminator too: L"a.avi" gives n = 6 and a string of 5. The second
// call writes all 6, the last one over the string's own terminator. A failed conversion gives an
// empty string.
std::string Narrow(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    return s;
}

} // namespace

// ---- pin ----

StreamSourcePin::StreamSourcePin(StreamSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("Stream source pin", filter, lock, phr, L"Output"), m_source(filter) {}

// The thread works on a raw pointer to this pin, so it must have ended before the members go away.
StreamSourcePin::~StreamSourcePin() { StopThread(); }

STDMETHODIMP StreamSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Only the exact type FillMediaType builds now is accepted, so the size and duration overrides
// must be set before connecting.
HRESULT StreamSourcePin::CheckMediaType(const CMediaType* type) {
    CMediaType mine;
    HRESULT hr = m_source->FillMediaType(&mine);
    if (FAILED(hr))
        return hr;
    return type && *type == mine ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// There is a single type, at position 0. Later positions get a success code that ends the
// enumeration.
HRESULT StreamSourcePin::GetMediaType(int position, CMediaType* type) {
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return m_source->FillMediaType(type);
}

// Raises the downstream request where it is too small: a request of all zeros becomes 4 buffers of
// at least 65536 bytes with alignment 1. Only a plan already set is counted, so SetPlan belongs
// before connecting.
HRESULT StreamSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    // Large enough for the largest sample of any plan: a plan never cuts a
    // sample longer than 64 KiB or than an AVI chunk.
    long size = 65536;
    for (const MediaFile::Chunk& c : m_source->m_file.chunks)
        size = std::max<long>(size, static_cast<long>(c.length));
    for (const PlannedSample& s : m_source->m_plan)
        size = std::max<long>(size, static_cast<long>(s.length));
    ALLOCATOR_PROPERTIES want = *request;
    want.cBuffers = std::max<long>(want.cBuffers, 4);
    want.cbBuffer = std::max<long>(want.cbBuffer, size);
    want.cbAlign = std::max<long>(want.cbAlign, 1);
    if (want.cbPrefix < 0)
        want.cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&want, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may succeed and still grant less than was asked, so the granted size decides.
    return actual.cbBuffer >= size ? S_OK : E_FAIL;
}

// The base class goes first because it commits the allocator, without which the thread could get
// no buffer. The position and counters are reset before StartThread, since the new thread changes
// them at once.
HRESULT StreamSourcePin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr) || !IsConnected())
        return hr;
    {
        CAutoLock lock(&m_planLock);
        m_plan = m_source->m_plan.empty() ? m_source->DefaultPlan(0) : m_source->m_plan;
        m_next = 0;
    }
    m_source->m_pushed = 0;
    m_source->m_lastResult = S_OK;
    StartThread();
    return S_OK;
}

HRESULT StreamSourcePin::Inactive() {
    // Set before the base call so that a thread coming back from Deliver ends at its next check.
    // Joining has to wait until after that call, because a thread blocked on a buffer would never
    // finish.
    InterlockedExchange(&m_stop, 1);
    // Decommitting the allocator releases a thread waiting for a buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    StopThread();
    return hr;
}

STDMETHODIMP StreamSourcePin::Notify(IBaseFilter*, Quality) { return S_OK; }

// An earlier thread is joined before m_stop is cleared; otherwise it could miss the stop and push
// alongside the new one.
void StreamSourcePin::StartThread() {
    StopThread();
    InterlockedExchange(&m_stop, 0);
    m_thread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
}

// May be called again when no thread exists. The wait has no limit, so a thread held up downstream
// must be freed first, as Inactive and SeekToPicture do, and the caller must not hold m_planLock,
// which Push takes.
void StreamSourcePin::StopThread() {
    InterlockedExchange(&m_stop, 1);
    // Wakes a thread waiting at the gate. m_stop is already set by now, so that thread leaves
    // instead of sending a sample.
    if (m_source->m_gate)
        ReleaseSemaphore(m_source->m_gate, 1, nullptr);
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
}

// COM is set up for each thread separately, and Push makes COM calls into the downstream filter,
// so it runs between the two calls.
DWORD WINAPI StreamSourcePin::ThreadMain(LPVOID self) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<StreamSourcePin*>(self)->Push();
    CoUninitialize();
    return 0;
}

// Runs on the worker thread until the plan is used up, a stop is seen, or downstream refuses a
// sample. Only a finished plan leads to the end-of-stream call; the other exits return directly.
void StreamSourcePin::Push() {
    const std::vector<uint8_t>& bytes = m_source->m_file.bytes;
    for (;;) {
        // Every gated pass takes one count, including the one that finds the plan finished: a plan
        // of 3 samples needs 4 counts to reach end of stream. The stop check follows the wait so
        // that a wake-up from StopThread is noticed.
        if (m_source->m_gated && m_source->m_gate)
            WaitForSingleObject(m_source->m_gate, INFINITE);
        if (m_stop)
            return;
        PlannedSample planned;
        {
            // Held only while an entry is copied out, not during delivery, so GetCurrentPosition
            // does not have to wait for downstream.
            CAutoLock lock(&m_planLock);
            if (m_next >= m_plan.size())
                break;
            planned = m_plan[m_next++];
        }
        IMediaSample* sample = nullptr;
        // Blocks while all buffers are in use. Decommitting the allocator makes it fail, so after
        // a stop m_lastResult may hold that failure.
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr) || !sample) {
            m_source->m_lastResult = hr;
            return;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // A sample longer than the buffer is cut to fit. A length of 0 skips the copy but still
        // sends an empty sample. The planned range must lie within the file's bytes.
        const uint32_t length = std::min<uint32_t>(planned.length, static_cast<uint32_t>(sample->GetSize()));
        if (length)
            std::memcpy(data, bytes.data() + planned.offset, length);
        sample->SetActualDataLength(static_cast<long>(length));
        sample->SetSyncPoint(planned.sync);
        sample->SetDiscontinuity(planned.discontinuity);
        sample->SetPreroll(planned.preroll);
        if (planned.timed) {
            REFERENCE_TIME start = planned.start, stop = planned.stop;
            sample->SetTime(&start, &stop);
        } else {
            // Null pointers mark the sample as having no time stamps.
            sample->SetTime(nullptr, nullptr);
        }
        hr = Deliver(sample);
        sample->Release();
        // Counts the sample once Deliver has returned, whatever the result, so a refused sample is
        // counted as well.
        InterlockedIncrement(&m_source->m_pushed);
        m_source->m_lastResult = hr;
        if (hr != S_OK) // S_FALSE or a failure: downstream wants no more
            return;
    }
    if (!m_stop)
        DeliverEndOfStream();
}

STDMETHODIMP StreamSourcePin::GetCapabilities(DWORD* capabilities) {
    if (!capabilities)
        return E_POINTER;
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration |
                    AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
    return S_OK;
}

// Reduces the mask to what is supported. Asking for absolute and backward seeking leaves absolute
// and gives S_FALSE; backward alone leaves 0 and gives E_FAIL; an empty mask gives S_OK.
STDMETHODIMP StreamSourcePin::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities)
        return E_POINTER;
    DWORD mine = 0;
    GetCapabilities(&mine);
    const DWORD asked = *capabilities;
    *capabilities &= mine;
    return *capabilities == asked ? S_OK : *capabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP StreamSourcePin::IsFormatSupported(const GUID* format) {
    if (!format)
        return E_POINTER;
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP StreamSourcePin::QueryPreferredFormat(GUID* format) {
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP StreamSourcePin::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

STDMETHODIMP StreamSourcePin::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

STDMETHODIMP StreamSourcePin::SetTimeFormat(const GUID* format) {
    return IsFormatSupported(format) == S_OK ? S_OK : E_INVALIDARG;
}

// Frame count times frame duration, counting one frame per AVI chunk: 250 pictures of 400000 units
// (40 ms) give 100000000, or 10 seconds.
STDMETHODIMP StreamSourcePin::GetDuration(LONGLONG* duration) {
    if (!duration)
        return E_POINTER;
    const MediaFile& f = m_source->m_file;
    *duration = static_cast<LONGLONG>(f.kind == MediaFile::kAvi ? f.chunks.size() : f.pictures) *
                f.frameDuration;
    return S_OK;
}

STDMETHODIMP StreamSourcePin::GetStopPosition(LONGLONG* stop) {
    if (!stop)
        return E_POINTER;
    // Zero means that no stop position was set, and the duration stands in for it.
    if (m_stopPosition)
        *stop = m_stopPosition;
    else
        GetDuration(stop);
    return S_OK;
}

// Reports the start of the last timed entry the thread has taken, not what is on screen. With
// m_next = 3, entry 2 untimed and entry 1 starting at 400000, the answer is 400000; with no timed
// entry it is 0.
STDMETHODIMP StreamSourcePin::GetCurrentPosition(LONGLONG* current) {
    if (!current)
        return E_POINTER;
    CAutoLock lock(&m_planLock);
    *current = 0;
    for (size_t i = m_next; i-- > 0;)
        if (m_plan[i].timed) {
            *current = m_plan[i].start;
            break;
        }
    return S_OK;
}

STDMETHODIMP StreamSourcePin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                LONGLONG source, const GUID* sourceFormat) {
    if (!target)
        return E_POINTER;
    // A null format means the current one, which is media time here, so the only conversion
    // accepted is a plain copy.
    const bool media = (!targetFormat || IsEqualGUID(*targetFormat, TIME_FORMAT_MEDIA_TIME)) &&
                       (!sourceFormat || IsEqualGUID(*sourceFormat, TIME_FORMAT_MEDIA_TIME));
    if (!media)
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

STDMETHODIMP StreamSourcePin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                           DWORD stopFlags) {
    // Stored before the seek below, because SeekToPicture passes it on in the new segment.
    if ((stopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning && stop)
        m_stopPosition = *stop;
    const DWORD how = currentFlags & AM_SEEKING_PositioningBitsMask;
    // A call that changes only the stop position ends here, without a flush.
    if (how == AM_SEEKING_NoPositioning)
        return S_OK;
    if (how != AM_SEEKING_AbsolutePositioning || !current)
        return E_INVALIDARG;
    const int64_t d = m_source->m_file.frameDuration;
    const LONGLONG at = *current < 0 ? 0 : *current;
    // Rounds down to a picture index: 1000000 with 400000 per frame gives picture 2. Negative
    // times count as 0, and so does any time when the frame duration is not positive.
    return m_source->SeekToPicture(d > 0 ? static_cast<uint32_t>(at / d) : 0);
}

STDMETHODIMP StreamSourcePin::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (current)
        GetCurrentPosition(current);
    if (stop)
        GetStopPosition(stop);
    return S_OK;
}

STDMETHODIMP StreamSourcePin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest)
        *earliest = 0;
    if (latest)
        GetDuration(latest);
    return S_OK;
}

STDMETHODIMP StreamSourcePin::SetRate(double rate) { return rate == 1.0 ? S_OK : E_INVALIDARG; }

STDMETHODIMP StreamSourcePin::GetRate(double* rate) {
    if (!rate)
        return E_POINTER;
    *rate = 1.0;
    return S_OK;
}

STDMETHODIMP StreamSourcePin::GetPreroll(LONGLONG* preroll) {
    if (!preroll)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}

// ---- filter ----

StreamSource::StreamSource(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter("Lumetta test stream source", outer, &m_lock, CLSID_LumettaTestStreamSource) {
    m_pin = new StreamSourcePin(this, &m_lock, phr);
    // Starts with no counts; Push, Gate(false) and StopThread add them.
    m_gate = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
}

StreamSource::~StreamSource() {
    // The pin goes first: its destructor joins the thread and releases the gate through this
    // filter, so the handle must still be open.
    delete m_pin;
    if (m_gate)
        CloseHandle(m_gate);
}

CUnknown* WINAPI StreamSource::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    StreamSource* s = new (std::nothrow) StreamSource(outer, phr);
    if (!s)
        *phr = E_OUTOFMEMORY;
    return s;
}

STDMETHODIMP StreamSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IFileSourceFilter))
        return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    // The graph seeks through the source filter as well as through its pin.
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(m_pin), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* StreamSource::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

STDMETHODIMP StreamSource::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE*) {
    if (!fileName)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    // The agreed media type and buffer size come from m_file, so the file may not change under a
    // connection.
    if (m_pin->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    std::string error;
    MediaFile file;
    // Parsed into a local object, so a file that fails to load leaves the previous one in place.
    if (!LoadMediaFile(Narrow(fileName), file, error))
        return VFW_E_INVALID_FILE_FORMAT;
    m_file = std::move(file);
    m_path = fileName;
    m_loaded = true;
    return S_OK;
}

// The caller frees the name with CoTaskMemFree, and the format block too if it asked for the type.
// The name is null on each failure past the pointer check.
STDMETHODIMP StreamSource::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) {
    if (!fileName)
        return E_POINTER;
    *fileName = nullptr;
    if (!m_loaded)
        return E_FAIL;
    const size_t bytes = (m_path.size() + 1) * sizeof(WCHAR);
    *fileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*fileName)
        return E_OUTOFMEMORY;
    std::memcpy(*fileName, m_path.c_str(), bytes);
    if (type) {
        CMediaType mt;
        FillMediaType(&mt);
        CopyMediaType(type, &mt);
    }
    return S_OK;
}

// Each byte becomes one wide character, which suits plain ASCII paths.
HRESULT StreamSource::LoadFile(const std::string& path) {
    const std::wstring w(path.begin(), path.end());
    return Load(w.c_str(), nullptr);
}

// Does not check for a connection, so it must be called before connecting. GetCurFile then reports
// the made-up name below.
HRESULT StreamSource::LoadBytes(std::vector<uint8_t> bytes) {
    CAutoLock lock(&m_lock);
    std::string error;
    MediaFile file;
    if (!ParseMediaFile(std::move(bytes), file, error))
        return VFW_E_INVALID_FILE_FORMAT;
    m_file = std::move(file);
    m_path = L"memory.m2v";
    m_loaded = true;
    return S_OK;
}

// A running thread works on the pin's copy, so a new plan takes effect at the next run or seek to
// picture 0.
void StreamSource::SetPlan(const std::vector<PlannedSample>& plan) {
    CAutoLock lock(&m_lock);
    m_plan = plan;
}

// The flag is cleared before the release, so a thread woken from its wait finds the gate open on
// its next pass. One count is enough, as only one thread waits.
void StreamSource::Gate(bool on) {
    InterlockedExchange(&m_gated, on ? 1 : 0);
    if (!on)
        ReleaseSemaphore(m_gate, 1, nullptr);
}

void StreamSource::Push(long count) { ReleaseSemaphore(m_gate, count, nullptr); }

// Builds the samples from the restart point for a picture to the end of the file. For AVI the
// picture number is used as the chunk index.
std::vector<PlannedSample> StreamSource::DefaultPlan(uint32_t picture) const {
    if (m_file.kind == MediaFile::kAvi) {
        std::vector<PlannedSample> all = AviChunks(m_file);
        // From the last key frame at or before the picture's chunk.
        size_t from = 0;
        // With key frames at chunks 0, 12 and 24, picture 20 starts from 12. An index past the end
        // gives the last key frame, and a file without any starts at chunk 0.
        for (size_t i = 0; i < all.size() && i <= picture; ++i)
            if (all[i].sync)
                from = i;
        std::vector<PlannedSample> out(all.begin() + from, all.end());
        if (!out.empty())
            out[0].discontinuity = true;
        return out;
    }
    const RestartPoint r = picture ? RestartBefore(m_file, picture) : RestartPoint();
    std::vector<PlannedSample> out = CutBySizes(m_file, kVaryingSampleSizes, r.offset);
    if (!out.empty()) {
        // Stamps the first sample with the time of the restart point, not of the picture asked
        // for: 30 pictures before it at 400000 each give 12000000.
        out[0].start = static_cast<int64_t>(r.picturesBefore) * m_file.frameDuration;
        out[0].stop = out[0].start + m_file.frameDuration;
    }
    return out;
}

// m_seekLock lets one seek run at a time. The thread handle stays set after the thread ends by
// itself, so a seek after end of stream still flushes and starts again.
HRESULT StreamSource::SeekToPicture(uint32_t picture) {
    CAutoLock seek(&m_pin->m_seekLock);
    const bool running = m_pin->m_thread != nullptr && !IsStopped();
    if (running) {
        // The flush makes downstream let go of samples and refuse new ones, which frees a blocked
        // thread so it can be joined. The flush may end only after the join, or an old sample
        // could slip in behind it.
        m_pin->DeliverBeginFlush();
        m_pin->StopThread();
        m_pin->DeliverEndFlush();
    }
    {
        CAutoLock lock(&m_pin->m_planLock);
        // A plan set by the test is used only for picture 0; other pictures use the default cut.
        m_pin->m_plan = picture == 0 && !m_plan.empty() ? m_plan : DefaultPlan(picture);
        m_pin->m_next = 0;
    }
    m_pushed = 0;
    if (running) {
        // The plan can be read without the lock because no thread is running. The segment goes out
        // before StartThread so that downstream has it ahead of the first sample.
        const REFERENCE_TIME start = m_pin->m_plan.empty() ? 0 : m_pin->m_plan[0].start;
        m_pin->DeliverNewSegment(start, m_pin->m_stopPosition ? m_pin->m_stopPosition : MAXLONGLONG, 1.0);
        m_pin->StartThread();
    }
    return S_OK;
}

// Builds the one type this source offers. A width or height override of 0 means the file's value,
// while the duration uses a negative number for that, so a duration of 0 can be claimed.
HRESULT StreamSource::FillMediaType(CMediaType* type) const {
    if (!m_loaded)
        return E_UNEXPECTED;
    const LONG width = m_typeWidth ? m_typeWidth : static_cast<LONG>(m_file.width);
    const LONG height = m_typeHeight ? m_typeHeight : static_cast<LONG>(m_file.height);
    const REFERENCE_TIME duration = m_typeDuration >= 0 ? m_typeDuration : m_file.frameDuration;
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Video);
    type->SetTemporalCompression(TRUE);
    type->SetVariableSize();
    VIDEOINFOHEADER* vih = nullptr;
    if (m_file.kind == MediaFile::kAvi) {
        const GUID subtype = FourccSubtype(m_file.fourcc);
        type->SetSubtype(&subtype);
        type->SetFormatType(&FORMAT_VideoInfo);
        vih = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih)
            return E_OUTOFMEMORY;
        vih->bmiHeader.biCompression = m_file.fourcc;
        vih->bmiHeader.biBitCount = 24;
    } else {
        type->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
        type->SetFormatType(&FORMAT_MPEG2Video);
        const ULONG header = static_cast<ULONG>(m_file.sequenceHeader.size());
        // The block ends with the sequence header bytes, padded to whole DWORDs.
        const ULONG size = FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader) + ((header + 3) & ~3u);
        MPEG2VIDEOINFO* m2 = reinterpret_cast<MPEG2VIDEOINFO*>(type->AllocFormatBuffer(size));
        if (!m2)
            return E_OUTOFMEMORY;
        m2->cbSequenceHeader = header;
        std::memcpy(m2->dwSequenceHeader, m_file.sequenceHeader.data(), header);
        // profile_and_level_indication of the sequence extension, when there is one.
        const std::vector<uint8_t>& h = m_file.sequenceHeader;
        for (size_t i = 0; i + 6 < h.size(); ++i)
            if (h[i] == 0 && h[i + 1] == 0 && h[i + 2] == 1 && h[i + 3] == 0xB5 && (h[i + 4] >> 4) == 1) {
                // The value straddles two bytes: 0x14 0x8A gives 0x48, that is profile 4 and level
                // 8. The mask of 7 drops the top bit from the profile.
                const uint8_t pl = static_cast<uint8_t>(((h[i + 4] & 15) << 4) | (h[i + 5] >> 4));
                m2->dwProfile = (pl >> 4) & 7;
                m2->dwLevel = pl & 15;
                break;
            }
        VIDEOINFOHEADER2& hdr = m2->hdr;
        hdr.dwPictAspectRatioX = 4;
        hdr.dwPictAspectRatioY = 3;
        hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        hdr.bmiHeader.biWidth = width;
        hdr.bmiHeader.biHeight = height;
        SetRect(&hdr.rcSource, 0, 0, width, height);
        SetRect(&hdr.rcTarget, 0, 0, width, height);
        hdr.AvgTimePerFrame = duration;
        return S_OK;
    }
    // Only AVI types get here, since the elementary stream branch has returned.
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    SetRect(&vih->rcSource, 0, 0, width, height);
    SetRect(&vih->rcTarget, 0, 0, width, height);
    vih->AvgTimePerFrame = duration;
    return S_OK;
}


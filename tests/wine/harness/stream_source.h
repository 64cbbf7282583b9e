// A push source for the graph tests and tools: reads a video elementary
// stream (.m2v, .m1v) or an AVI file whose video is "QM2V" or "PIM2" and
// pushes it downstream on a thread of its own, sample by sample as a plan
// of PlannedSample says (sizes, time stamps, sync points, discontinuities,
// preroll). The elementary stream goes out as MPEG-2 video with an
// MPEG2VIDEOINFO block that carries the stream's sequence header; AVI video
// as its FOURCC subtype with the file's VIDEOINFOHEADER.
//
// Seeking (IMediaSeeking on the pin and the filter, absolute media time
// only) flushes downstream and restarts at the group of pictures (or AVI
// key frame) at or before the asked time, with a time-stamped discontinuity.
#pragma once

#include <string>
#include <vector>

#include "filter.h"
#include "media_file.h"
#include "outputpin.h"

// {E3C5A1D2-6F47-4B8E-9A30-5D21C7B4F806}
static const CLSID CLSID_LumettaTestStreamSource = {0xE3C5A1D2, 0x6F47, 0x4B8E, {0x9A, 0x30, 0x5D, 0x21, 0xC7, 0xB4, 0xF8, 0x06}};

// The cuts used when no plan is given: sizes of every order, so that units
// straddle samples as they do behind a real splitter.
extern const std::vector<uint32_t> kVaryingSampleSizes;

class StreamSource;

class StreamSourcePin : public CBaseOutputPin, public IMediaSeeking {
public:
    StreamSourcePin(StreamSource* filter, CCritSec* lock, HRESULT* phr);
    ~StreamSourcePin() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CBasePin::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

    // IMediaSeeking: media time only; absolute positioning of the current
    // position (the stop position is kept but not used).
    STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                              DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

private:
    friend class StreamSource;
    static DWORD WINAPI ThreadMain(LPVOID self);
    void Push();
    void StartThread();
    void StopThread();

    StreamSource* m_source;
    HANDLE m_thread = nullptr;
    volatile LONG m_stop = 0;
    // Guards the plan and the position against the pushing thread.
    CCritSec m_planLock;
    std::vector<PlannedSample> m_plan;
    size_t m_next = 0;
    REFERENCE_TIME m_stopPosition = 0;
    CCritSec m_seekLock;
};

class StreamSource : public CBaseFilter, public IFileSourceFilter {
public:
    StreamSource(LPUNKNOWN outer, HRESULT* phr);
    ~StreamSource() override;
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) override;

    // For tests, before connecting: load from a path or from bytes; replace
    // the plan (pushed from the start at every run and after a seek to 0).
    HRESULT LoadFile(const std::string& path);
    HRESULT LoadBytes(std::vector<uint8_t> bytes);
    void SetPlan(const std::vector<PlannedSample>& plan);
    // The AvgTimePerFrame the media type carries (default: the file's).
    void SetTypeFrameDuration(REFERENCE_TIME duration) { m_typeDuration = duration; }
    // The picture size the media type claims (default: the stream's).
    void SetTypeSize(LONG width, LONG height) { m_typeWidth = width, m_typeHeight = height; }
    // Holds every sample back until Release; for tests that act between
    // samples. Push(n) lets n more go.
    void Gate(bool on);
    void Push(long count);
    // A flush from the source: BeginFlush/EndFlush downstream, then pushing
    // resumes at the restart point of display index `picture`.
    HRESULT SeekToPicture(uint32_t picture);

    const MediaFile& File() const { return m_file; }
    StreamSourcePin* Pin() { return m_pin; }
    // Samples pushed since the last run or seek, and their results.
    long Pushed() const { return m_pushed; }
    HRESULT LastDeliverResult() const { return m_lastResult; }

private:
    friend class StreamSourcePin;
    HRESULT FillMediaType(CMediaType* type) const;
    std::vector<PlannedSample> DefaultPlan(uint32_t picture) const;

    CCritSec m_lock;
    StreamSourcePin* m_pin = nullptr;
    MediaFile m_file;
    std::wstring m_path;
    bool m_loaded = false;
    std::vector<PlannedSample> m_plan; // empty: the default cut
    REFERENCE_TIME m_typeDuration = -1;
    LONG m_typeWidth = 0, m_typeHeight = 0;
    HANDLE m_gate = nullptr; // semaphore counting samples allowed out
    volatile LONG m_gated = 0;
    volatile LONG m_pushed = 0;
    volatile HRESULT m_lastResult = S_OK;
};

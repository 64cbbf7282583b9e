// The video decoder filter: a transform filter whose connection logic is
// here (filter.cpp) and whose streaming is in streaming.cpp; decoding itself
// is the decode context's.
#pragma once

#include <cstdint>

#include "DecodeContext.h"
#include "MediaTypes.h"
#include "ivideodecodersettings.h"
#include "settings.h"
#include "transform.h"

class VideoDecoderFilter : public CTransformFilter,
                           public ISpecifyPropertyPages,
                           public IVideoDecoderSettings,
                           public IAMDecoderCaps {
public:
    // The class table's creation function.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ~VideoDecoderFilter() override;

    // Registration uses the class table, not the filter.
    const void* GetSetupData() const { return nullptr; }

    // Connection (filter.cpp).
    HRESULT CheckInputType(const CMediaType* in) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin) override;
    HRESULT BreakConnect(PIN_DIRECTION direction) override;
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pin) override;

    // Streaming (streaming.cpp).
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT AlterQuality(Quality q) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // Decodes and delivers every complete picture of the queue.
    HRESULT ProcessOutput();
    // An output buffer stamped with `start`, marked preroll when asked.
    HRESULT PrepareOutputSample(IMediaSample** sample, REFERENCE_TIME start, bool preroll);
    // Hands the connected input and output headers and the output target
    // rectangle to the decode context; always S_OK.
    HRESULT Configure();

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;
    // IVideoDecoderSettings
    STDMETHODIMP GetParameter(LONG kind, DWORD* value, LONG slot) override;
    STDMETHODIMP SetParameter(LONG kind, DWORD value, LONG slot) override;
    // IAMDecoderCaps
    STDMETHODIMP GetDecoderCaps(DWORD capability, DWORD* value) override;

    // Picture headers of the connected types, as the decode context takes
    // them: non-RGB output heights are made positive.
    VideoBitmapHeader InputHeader() const;
    VideoBitmapHeader OutputHeader() const;

protected:
    VideoDecoderFilter(LPUNKNOWN outer, HRESULT* phr);

    // Result of starting the core library (-1 until tried; 0 started).
    int32_t m_libraryStart;
    bool m_streamHeaderParsed;
    bool m_discontinuityPending;
    SequenceInfo m_sequenceInfo;
    // From the input pin's CompleteConnect to its BreakConnect.
    DecodeContext* m_context;
    CMediaType m_inputType;
    CMediaType m_outputType;
    DecoderSettings m_settings;

    // Streaming state of streaming.cpp: pictures still to decode without
    // delivery for preroll samples; the last picture size the downstream
    // filter refused (traced once); a new output type for the next sample.
    uint32_t m_prerollHeld = 0;
    LONG m_refusedWidth = 0, m_refusedHeight = 0;
    bool m_typeChangePending = false;
    CMediaType m_changedType;
    // Follows a released picture's size: S_OK to deliver it, S_FALSE when
    // its size is not (or cannot be) the output's.
    HRESULT FollowPictureSize(int32_t width, int32_t height);
    // Output buffers of at least `size` bytes (re-committing the allocator).
    bool EnsureBufferSize(long size);
};

// The filter's object and display names.
extern const char kFilterObjectName[];
extern const WCHAR kFilterDisplayName[];

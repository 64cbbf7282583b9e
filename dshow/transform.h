// Filter with one input and one output pin that turns each input sample into
// an output sample. Connection calls of both pins come to the filter's
// virtual hooks (CheckInputType, CheckTransform, GetMediaType,
// DecideBufferSize, CheckConnect, CompleteConnect, BreakConnect,
// SetMediaType); streaming calls run under the receive lock, state changes
// under the filter lock (filter lock first when both are taken).
#pragma once

#include "filter.h"
#include "transforminputpin.h"
#include "transformoutputpin.h"

class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid);
    ~CTransformFilter() override;

    // Pins are made on first use by CreatePins: input (0) and output (1).
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // Work on one sample (called by the default Receive).
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    virtual HRESULT CheckInputType(const CMediaType* in) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;

    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    // A quality message from downstream; S_FALSE passes it upstream.
    virtual HRESULT AlterQuality(Quality) { return S_FALSE; }

    virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
    virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }

    // Streaming (the input pin calls them under the receive lock).
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // An output buffer with the input sample's properties (times, sync
    // point, discontinuity, preroll); null when none could be had.
    virtual HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** out);

    CTransformInputPin* InputPin() const { return m_pInput; }
    CTransformOutputPin* OutputPin() const { return m_pOutput; }
    CCritSec* FilterLock() { return &m_csFilter; }
    CCritSec* ReceiveLock() { return &m_csReceive; }

protected:
    // Makes the two pins for GetPin on first use: m_pInput, then (unless
    // that failed) m_pOutput, whose constructor may use the input pin; *hr
    // reports a failure of either, and GetPin keeps neither when one is
    // missing or *hr failed. Here "XForm In" and "XForm Out"; a filter with
    // pins of other kinds overrides it.
    virtual void CreatePins(HRESULT* hr);
    // The end of Receive: delivers out when the transform gave S_OK, marks
    // the next sample a discontinuity when it gave S_FALSE (the sample was
    // dropped), then releases out. The transform's failure, or Deliver's
    // result, is returned.
    HRESULT DeliverTransformed(HRESULT transformResult, IMediaSample* out);

    bool m_bEOSDelivered;
    bool m_bSampleSkipped;
    bool m_bQualityChanged;
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    CTransformInputPin* m_pInput;
    CTransformOutputPin* m_pOutput;

    friend class CTransformInputPin;
    friend class CTransformOutputPin;
};

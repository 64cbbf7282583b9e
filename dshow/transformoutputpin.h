// Output pin of a transform filter: offers the filter's GetMediaType types,
// checks candidates with CheckTransform (only once the input is connected),
// sizes buffers through the filter and hands quality messages to its
// AlterQuality (S_FALSE passes them upstream). Its IMediaSeeking goes to
// the pin upstream of the filter's input.
#pragma once

#include "outputpin.h"
#include "seekpassthru.h"

class CTransformFilter;

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR pinName);

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

protected:
    CTransformFilter* m_pTransformFilter;
    CSeekPassThru m_SeekPassThru;
};

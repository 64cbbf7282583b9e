// Transform filter that works on the samples in place: Transform(sample) is
// called once per sample and the same sample goes downstream. Both pins try
// to use one allocator (the upstream one is offered downstream, and the
// downstream one is offered upstream); a sample is copied into an output
// buffer only when the two pins ended up with different allocators, or when
// the filter modifies data that the upstream filter marked read-only.
#pragma once

#include "transform.h"

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformInputPin {
public:
    CTransInPlaceInputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* phr,
                          LPCWSTR pinName);

    // With the output connected, its allocator, so that upstream fills the
    // buffers downstream reads; otherwise the base pin's.
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;

protected:
    CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
public:
    CTransInPlaceOutputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* phr,
                           LPCWSTR pinName);

    // Offers the input pin's allocator downstream first, unchanged; when the
    // peer refuses it, chooses one as the base pin does (then samples are copied).
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;

protected:
    CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceFilter : public CTransformFilter {
public:
    // modifiesData FALSE promises that Transform never writes to a sample, so
    // read-only samples may pass straight through.
    CTransInPlaceFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr,
                        bool modifiesData = true);

    // Work on one sample in place: S_OK delivers it, S_FALSE drops it.
    virtual HRESULT Transform(IMediaSample* sample) = 0;

    // Passes each sample (or its copy) through Transform and downstream.
    HRESULT Receive(IMediaSample* sample) override;

    // The input's type at position 0, nothing more.
    HRESULT GetMediaType(int position, CMediaType* type) override;
    // Copy buffers sized like the input allocator's (at least one byte each).
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // Whether the two pins use different allocators, so samples must be copied.
    bool UsingDifferentAllocators() const;
    bool ModifiesData() const { return m_bModifiesData; }

protected:
    // The in-place pins "Input" and "Output", with the object names set
    // last by SetPinObjectNames ("TransInPlace input pin" and "TransInPlace
    // output pin" until then).
    void CreatePins(HRESULT* hr) override;
    void SetPinObjectNames(const char* input, const char* output);

    // An output buffer with the sample's properties and a copy of its bytes
    // (referenced); VFW_E_BUFFER_OVERFLOW when the buffer is too small.
    HRESULT Copy(IMediaSample* source, IMediaSample** copy);

    const bool m_bModifiesData;

private:
    const char* m_inputPinObject;
    const char* m_outputPinObject;

    HRESULT Transform(IMediaSample*, IMediaSample*) final { return E_UNEXPECTED; }
};

/*
 * Runs a filter's Transform on each incoming sample, avoiding a copy where it can. While
 * connecting, the two pins try to settle on one allocator: GetAllocator hands the output's to
 * upstream, DecideAllocator offers the input's to downstream. Receive compares the pins'
 * allocators for each sample and either passes the sample itself on or fills an output buffer
 * through Copy. DecideBufferSize sizes the separate buffers that copying needs.
 */
#include "transinplace.h"

#include <cstring>
#include <new>

CTransInPlaceInputPin::CTransInPlaceInputPin(const char* objectName, CTransInPlaceFilter* filter,
                                             HRESULT* phr, LPCWSTR pinName)
    : CTransformInputPin(objectName, filter, phr, pinName), m_pTIPFilter(filter) {}

STDMETHODIMP CTransInPlaceInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    CTransformOutputPin* output = m_pTIPFilter->OutputPin();
    if (output && output->IsConnected() && output->Allocator()) {
        *allocator = output->Allocator();
        (*allocator)->AddRef();
        return S_OK;
    }
    return CTransformInputPin::GetAllocator(allocator);
}

CTransInPlaceOutputPin::CTransInPlaceOutputPin(const char* objectName, CTransInPlaceFilter* filter,
                                               HRESULT* phr, LPCWSTR pinName)
    : CTransformOutputPin(objectName, filter, phr, pinName), m_pTIPFilter(filter) {}

HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    // The old value is read and released, so the caller must pass in null or a pointer whose
    // reference it gives up.
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    CTransformInputPin* input = m_pTIPFilter->InputPin();
    IMemAllocator* shared = input ? input->Allocator() : nullptr;
    // The upstream filter has sized the buffers already: offered as they are.
    if (shared && SUCCEEDED(pin->NotifyAllocator(shared, input->IsReadOnly() ? TRUE : FALSE))) {
        // The input pin's pointer was only borrowed, so the caller's copy needs a reference of its
        // own.
        shared->AddRef();
        *allocator = shared;
        return S_OK;
    }
    return CTransformOutputPin::DecideAllocator(pin, allocator);
}

CTransInPlaceFilter::CTransInPlaceFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid, HRESULT*,
                                         bool modifiesData)
    : CTransformFilter(name, outer, clsid), m_bModifiesData(modifiesData),
      m_inputPinObject("TransInPlace input pin"), m_outputPinObject("TransInPlace output pin") {}

void CTransInPlaceFilter::CreatePins(HRESULT* hr) {
    m_pInput = new (std::nothrow) CTransInPlaceInputPin(m_inputPinObject, this, hr, L"Input");
    // This reads *hr, which must therefore hold a success code on entry, or just the input pin is
    // made. The input comes first because the output pin's constructor reads m_pInput.
    if (m_pInput && SUCCEEDED(*hr))
        m_pOutput = new (std::nothrow) CTransInPlaceOutputPin(m_outputPinObject, this, hr, L"Output");
}

// Only the pointers are kept, so the strings must stay alive, and the call has to come before
// CreatePins to affect the pins.
void CTransInPlaceFilter::SetPinObjectNames(const char* input, const char* output) {
    m_inputPinObject = input;
    m_outputPinObject = output;
}

bool CTransInPlaceFilter::UsingDifferentAllocators() const {
    // A missing input allocator counts as different, so two null pointers are not mistaken for a
    // shared allocator.
    return !m_pInput || !m_pOutput || !m_pInput->Allocator() ||
           m_pInput->Allocator() != m_pOutput->Allocator();
}

HRESULT CTransInPlaceFilter::Copy(IMediaSample* source, IMediaSample** copy) {
    *copy = nullptr;
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(source, &out);
    if (FAILED(hr))
        return hr;
    if (!out)
        return E_UNEXPECTED;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    const long length = source->GetActualDataLength();
    // The size test must precede memcpy: 5000 bytes of data against a 4608-byte output buffer end
    // here, with the buffer released. A sample that gives no pointer ends the same way.
    if (length < 0 || length > out->GetSize() || FAILED(source->GetPointer(&from)) ||
        FAILED(out->GetPointer(&to))) {
        out->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    if (length > 0)
        memcpy(to, from, static_cast<size_t>(length));
    out->SetActualDataLength(length);
    *copy = out;
    return S_OK;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
    IMediaSample* out = nullptr;
    // The allocator test goes first: when it answers false both pins exist, which makes m_pInput
    // usable in the second half.
    if (UsingDifferentAllocators() || (m_bModifiesData && m_pInput->IsReadOnly())) {
        HRESULT hr = Copy(sample, &out);
        if (FAILED(hr))
            return hr;
    } else {
        out = sample;
        // The extra reference makes this branch match Copy, which also yields a referenced sample.
        out->AddRef();
        // The mark goes onto the upstream sample itself, since there is no copy here; clearing the
        // flag keeps later samples from being marked for the same gap.
        if (m_bSampleSkipped)
            out->SetDiscontinuity(TRUE);
        m_bSampleSkipped = false;
        // A type the input pin accepted keeps the output type valid (it was
        // checked against it), so downstream sees no change.
        if (m_pInput->SampleProps()->dwSampleFlags & AM_SAMPLE_TYPECHANGED)
            out->SetMediaType(nullptr);
    }
    return DeliverTransformed(Transform(out), out);
}

HRESULT CTransInPlaceFilter::GetMediaType(int position, CMediaType* type) {
    if (position < 0 || !type)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    if (!m_pInput || !m_pInput->IsConnected())
        return E_UNEXPECTED;
    return type->Set(m_pInput->CurrentMediaType());
}

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    ALLOCATOR_PROPERTIES want = *request;
    ALLOCATOR_PROPERTIES upstream = {};
    IMemAllocator* input = m_pInput ? m_pInput->Allocator() : nullptr;
    // Count and size each take the larger of request and upstream: 1 buffer of 0 bytes against 4
    // of 4608 asks for 4 of 4608. If the properties cannot be read, the request stands.
    if (input && SUCCEEDED(input->GetProperties(&upstream))) {
        if (want.cBuffers < upstream.cBuffers)
            want.cBuffers = upstream.cBuffers;
        if (want.cbBuffer < upstream.cbBuffer)
            want.cbBuffer = upstream.cbBuffer;
    }
    if (want.cBuffers < 1)
        want.cBuffers = 1;
    if (want.cbBuffer < 1)
        want.cbBuffer = 1;
    if (want.cbAlign < 1)
        want.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&want, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may succeed and still grant less than asked; 3 buffers for a wanted 4 are
    // refused here.
    return (actual.cBuffers < want.cBuffers || actual.cbBuffer < want.cbBuffer) ? E_FAIL : S_OK;
}

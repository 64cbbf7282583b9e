/*
 * Connects an output pin to a peer's IMemInputPin and moves samples through it. CheckConnect
 * obtains that interface, CompleteConnect settles on an allocator both sides accept, and
 * BreakConnect gives both back. Between Active and Inactive the allocator is committed, so a
 * derived pin can take a buffer with GetDeliveryBuffer, fill it and pass it to Deliver. Samples
 * travel through m_pInputPin, while end of stream, flushes and segments go through the peer's IPin
 * in m_Connected.
 */
#include "outputpin.h"

CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT), m_pAllocator(nullptr),
      m_pInputPin(nullptr) {}

// The qualified name states what a destructor does anyway: an override of BreakConnect in a
// derived pin is not reached from here, so that class must release its own resources.
CBaseOutputPin::~CBaseOutputPin() { CBaseOutputPin::BreakConnect(); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    IMemInputPin* input = nullptr;
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (FAILED(hr) || !input)
        return E_NOINTERFACE;
    // Drops the reference left by an earlier check, so repeated attempts hold one at most.
    // BreakConnect releases the last one.
    if (m_pInputPin)
        m_pInputPin->Release();
    m_pInputPin = input;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (!m_pInputPin)
        return E_UNEXPECTED;
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        // Decommitted before the release, because the peer may hold its own reference and keep the
        // allocator alive.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(allocator));
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    ALLOCATOR_PROPERTIES request = {};
    // The result is ignored: a peer without requirements leaves the zeroed request as it is, and
    // alignment 0 then becomes 1, meaning no constraint.
    pin->GetAllocatorRequirements(&request);
    if (request.cbAlign == 0)
        request.cbAlign = 1;

    // Sizes a candidate allocator and hands it to the peer; releases it on failure.
    auto offer = [&](HRESULT got) {
        HRESULT hr = got;
        // Success with a null allocator counts as failure, which lets the fallback run instead of
        // dereferencing null.
        if (SUCCEEDED(hr) && *allocator) {
            hr = DecideBufferSize(*allocator, &request);
            if (SUCCEEDED(hr))
                hr = pin->NotifyAllocator(*allocator, FALSE);
        } else if (SUCCEEDED(hr)) {
            hr = E_FAIL;
        }
        if (FAILED(hr) && *allocator) {
            (*allocator)->Release();
            *allocator = nullptr;
        }
        return hr;
    };
    // The peer's allocator can be turned down by GetAllocator, DecideBufferSize or
    // NotifyAllocator. Each refusal releases it and nulls the pointer, so InitAllocator starts
    // from an empty slot.
    HRESULT hr = offer(pin->GetAllocator(allocator));
    if (SUCCEEDED(hr))
        return S_OK;
    hr = offer(InitAllocator(allocator));
    if (SUCCEEDED(hr))
        return S_OK;
    return FAILED(hr) ? hr : E_FAIL;
}

// Commit makes the buffers available; until then GetBuffer on the allocator fails.
HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    // Cleared ahead of the allocator check, so a pin without an allocator also loses its error
    // state on stopping.
    m_bRunTimeError = FALSE;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    // Decommit also wakes a thread blocked in GetBuffer, which lets a streaming thread finish when
    // the filter stops.
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* stop, DWORD flags) {
    if (!m_pAllocator)
        return E_NOINTERFACE;
    return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(start, stop, rate);
}

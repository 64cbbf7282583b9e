/*
 * Connects the MPEG-2 video decoder to a filter graph: it negotiates types, sizes buffers and owns
 * the decode context. Type checks go first to the tables in m_settings and then to the format
 * helpers; CompleteConnect keeps copies of the agreed types in m_inputType and m_outputType.
 * Connecting the input creates the context, and breaking it deletes the context and takes the
 * output connection down too. The core library must start before an instance is usable, and the
 * destructor stops it after the context is gone.
 */
#include "filter.h"

#include <cwchar>
#include <new>

#include "xlib.h"

const char kFilterObjectName[] = "Halvorn MPEG-2 Video Decoder filter";
const WCHAR kFilterDisplayName[] = L"Halvorn MPEG-2 Video Decoder";

namespace {

constexpr size_t kDisplayNameLength = 30;

// Non-RGB pictures are top-down whatever the sign of biHeight.
VideoBitmapHeader PositiveForYuv(VideoBitmapHeader header) {
    // A height of -480 becomes 480 for a YUV format; for RGB the sign tells the row order and is
    // kept.
    if (header.bmi.biCompression != BI_RGB && header.bmi.biCompression != BI_BITFIELDS && header.bmi.biHeight < 0)
        header.bmi.biHeight = -header.bmi.biHeight;
    return header;
}

} // namespace

CUnknown* WINAPI VideoDecoderFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT local = S_OK;
    if (!phr)
        phr = &local;
    try {
        // The constructor writes *phr only on failure, so it must hold a success code beforehand,
        // or the new filter is deleted below.
        auto* filter = new (std::nothrow) VideoDecoderFilter(outer, phr);
        if (!filter) {
            *phr = E_OUTOFMEMORY;
            return nullptr;
        }
        if (FAILED(*phr)) {
            // The reference count is still 0, so the object is deleted directly; its destructor
            // stops the library if the start had succeeded.
            delete filter;
            return nullptr;
        }
        return filter;
    } catch (const std::bad_alloc&) {
        *phr = E_OUTOFMEMORY;
    } catch (...) {
        *phr = E_FAIL;
    }
    return nullptr;
}

VideoDecoderFilter::VideoDecoderFilter(LPUNKNOWN outer, HRESULT* phr)
    : CTransformFilter(kFilterObjectName, outer, CLSID_LumettaVideoDecoder), m_libraryStart(-1),
      m_streamHeaderParsed(false), m_discontinuityPending(false), m_sequenceInfo{}, m_context(nullptr) {
    // An exception leaves -1, which keeps the destructor from stopping the library.
    try {
        m_libraryStart = static_cast<int32_t>(CxLibraryStart());
    } catch (...) {
        m_libraryStart = -1;
    }
    if (m_libraryStart != 0) {
        *phr = E_FAIL;
        return;
    }
    auto* name = new (std::nothrow) WCHAR[kDisplayNameLength];
    if (!name) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    // The name has 28 characters, so it fits in the 29 copied, and the last of the 30 places is
    // set to zero in any case.
    wcsncpy(name, kFilterDisplayName, kDisplayNameLength - 1);
    name[kDisplayNameLength - 1] = L'\0';
    // The old name is freed only once the new one exists, so a failed allocation leaves m_pName as
    // it was.
    delete[] m_pName;
    m_pName = name;
}

VideoDecoderFilter::~VideoDecoderFilter() {
    delete m_context;
    m_context = nullptr;
    if (m_libraryStart == 0)
        CxLibraryStop();
}

STDMETHODIMP VideoDecoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_IVideoDecoderSettings)
        return GetInterface(static_cast<IVideoDecoderSettings*>(this), ppv);
    if (riid == IID_IAMDecoderCaps)
        return GetInterface(static_cast<IAMDecoderCaps*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT VideoDecoderFilter::CheckInputType(const CMediaType* in) {
    if (!in)
        return E_POINTER;
    if (!m_settings.FindInputType(*in))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return CheckInputFormat(*in);
}

HRESULT VideoDecoderFilter::GetMediaType(int position, CMediaType* type) {
    if (position < 0 || !type)
        return E_INVALIDARG;
    const OutputTypeRow* row = m_settings.GetOutputType(position);
    if (!row)
        return VFW_S_NO_MORE_ITEMS;
    BuiltOutputType built;
    BuildOutputType(m_inputType, *row, &built);
    type->Clear();
    type->SetType(&built.majortype);
    type->SetSubtype(&built.subtype);
    type->SetFormatType(&built.formattype);
    type->SetTemporalCompression(built.bTemporalCompression);
    type->SetSampleSize(built.lSampleSize);
    if (!type->SetFormat(built.format.bytes, built.cbFormat))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT VideoDecoderFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (!in || !out)
        return E_INVALIDARG;
    if (!m_settings.FindOutputType(*out))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return CheckTransformFormats(*in, *out, &m_outputType);
}

HRESULT VideoDecoderFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request)
        return E_POINTER;
    ALLOCATOR_PROPERTIES wanted;
    // Each field is raised to a least value: a zeroed request with a sample size of 518400 asks
    // for 1 buffer of 518400 bytes, alignment 1 and prefix 0.
    wanted.cBuffers = request->cBuffers > 1 ? request->cBuffers : 1;
    const long sampleSize = static_cast<long>(m_pOutput->CurrentMediaType().GetSampleSize());
    wanted.cbBuffer = request->cbBuffer > sampleSize ? request->cbBuffer : sampleSize;
    wanted.cbAlign = request->cbAlign > 0 ? request->cbAlign : 1;
    wanted.cbPrefix = request->cbPrefix > 0 ? request->cbPrefix : 0;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may adjust what it grants. A larger alignment is good only as a multiple: for
    // a wanted 16, 32 passes and 24 is refused.
    if (actual.cbBuffer < wanted.cbBuffer || actual.cBuffers < wanted.cBuffers ||
        actual.cbAlign < wanted.cbAlign || actual.cbAlign % wanted.cbAlign != 0 || actual.cbPrefix < wanted.cbPrefix)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT VideoDecoderFilter::CheckConnect(PIN_DIRECTION direction, IPin* pin) {
    if (!pin)
        return E_POINTER;
    PIN_INFO info = {};
    HRESULT hr = pin->QueryPinInfo(&info);
    // A pin that names no filter cannot be judged by class, so the query's own result is returned,
    // and a successful one lets the connection go on.
    if (FAILED(hr) || !info.pFilter)
        return hr;
    // Starting from GUID_NULL, a peer that supplies no class ID matches none of the classes below.
    CLSID peer = GUID_NULL;
    info.pFilter->GetClassID(&peer);
    // QueryPinInfo returned the filter with a reference, which is given back here.
    info.pFilter->Release();

    if (direction == PINDIR_INPUT)
        return peer == CLSID_MPEG2Demultiplexer ? E_FAIL : S_OK;
    if (direction == PINDIR_OUTPUT) {
        DWORD output = 0;
        // With the advanced display bit set, only the two overlay mixers are accepted; without it,
        // CLSID_AVIDec alone is refused.
        GetParameter(kVideoOutput, &output, kSlotCurrent);
        if (output & kVideoOutputAdvancedDisplay)
            return (peer == CLSID_OverlayMixer || peer == CLSID_OverlayMixer2) ? S_OK : E_FAIL;
        return peer == CLSID_AVIDec ? E_FAIL : S_OK;
    }
    return S_OK;
}

HRESULT VideoDecoderFilter::CompleteConnect(PIN_DIRECTION direction, IPin*) {
    if (direction == PINDIR_INPUT) {
        HRESULT hr = S_OK;
        if (!m_context) {
            DWORD quality = 0;
            // A failure code here does not stop the work: the context and m_inputType are still
            // set up, and the code is returned at the end.
            hr = GetParameter(kVideoQuality, &quality, kSlotCurrent);
            try {
                m_context = new DecodeContext(65536, GetFrameDuration(m_pInput->CurrentMediaType()), quality);
            } catch (...) {
                m_context = nullptr;
                return E_OUTOFMEMORY;
            }
        }
        if (FAILED(m_inputType.Set(m_pInput->CurrentMediaType())))
            return E_OUTOFMEMORY;
        return hr;
    }
    if (direction == PINDIR_OUTPUT) {
        if (FAILED(m_outputType.Set(m_pOutput->CurrentMediaType())))
            return E_OUTOFMEMORY;
        Configure();
    }
    return S_OK;
}

HRESULT VideoDecoderFilter::BreakConnect(PIN_DIRECTION direction) {
    if (direction == PINDIR_INPUT) {
        delete m_context;
        m_context = nullptr;
        if (m_pOutput && m_pOutput->IsConnected()) {
            // Output types are built from the input type, so the output connection must not
            // outlive it. The extra reference keeps the peer alive while both ends disconnect.
            IPin* peer = m_pOutput->GetConnected();
            peer->AddRef();
            peer->Disconnect();
            m_pOutput->DisconnectInternal();
            peer->Release();
        }
        m_inputType.Clear();
    } else if (direction == PINDIR_OUTPUT) {
        m_outputType.Clear();
    }
    return S_OK;
}

VideoBitmapHeader VideoDecoderFilter::InputHeader() const { return GetBitmapHeader(m_inputType); }

VideoBitmapHeader VideoDecoderFilter::OutputHeader() const { return PositiveForYuv(GetBitmapHeader(m_outputType)); }

STDMETHODIMP VideoDecoderFilter::GetPages(CAUUID* pages) {
    if (!pages)
        return E_INVALIDARG;
    // Set before the allocation, so a failure leaves an empty list. The caller frees the array
    // with CoTaskMemFree.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pages->pElems)
        return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_LumettaParametersPage;
    pages->pElems[1] = CLSID_LumettaAboutPage;
    pages->cElems = 2;
    return S_OK;
}

STDMETHODIMP VideoDecoderFilter::GetParameter(LONG kind, DWORD* value, LONG slot) {
    return m_settings.GetParameter(kind, value, slot);
}

STDMETHODIMP VideoDecoderFilter::SetParameter(LONG kind, DWORD value, LONG slot) {
    // Callers arrive through a COM interface, so an exception is turned into a result code.
    try {
        return m_settings.SetParameter(kind, value, slot);
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP VideoDecoderFilter::GetDecoderCaps(DWORD capability, DWORD* value) {
    return GetDecoderCapability(capability, value);
}

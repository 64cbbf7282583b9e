/*
 * Relabels an audio stream by changing the media type of the connection and leaving the sample
 * data alone. CheckInputType screens the input, GetMediaType derives the two output types from it,
 * and CheckTransform confirms that a chosen pair agrees. Creating an instance also starts the core
 * library, and the destructor undoes a start that succeeded.
 */
#include "filter.h"

#include <cstring>
#include <new>


#include "xlib.h"

namespace {

const char kFilterName[] = "Halvorn MPEG-2 Audio Passthru filter";

// MPEG1WAVEFORMAT: a WAVEFORMATEX of 18 bytes, then the MPEG fields.
const ULONG kMpegFormatSize = 40;
const size_t kFormatTagOffset = 0;  // 16 bits
const size_t kHeadLayerOffset = 18; // 16 bits
const size_t kHeadFlagsOffset = 30; // 16 bits, low byte read
const uint16_t kFormatTagMpeg = 0x0050;
const uint8_t kHeadFlagMpeg1 = 0x10;

// Reads the low byte first at any alignment: the bytes 0x50, 0x00 give 0x0050. The caller must
// have checked the length.
uint16_t Word(const BYTE* format, size_t offset) {
    return static_cast<uint16_t>(format[offset] | format[offset + 1] << 8);
}

// Major type, subtype, format type, format size and format bytes.
bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype ||
        a.cbFormat != b.cbFormat)
        return false;
    if (a.cbFormat == 0)
        return true;
    // The sizes are equal and not zero here, so a missing block matches just another missing
    // block, and memcmp is not given null.
    if (!a.pbFormat || !b.pbFormat)
        return a.pbFormat == b.pbFormat;
    return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

// A present MPEG1WAVEFORMAT-sized block under FORMAT_WaveFormatEx.
bool HasMpegFormat(const CMediaType& type) {
    // A length of at least 40 puts the offsets read by the checks, the highest being 30, inside
    // the block.
    return type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= kMpegFormatSize && type.pbFormat;
}

} // namespace

const GUID* const kAudioPassthruOutputSubtypes[2] = {&MEDIASUBTYPE_MPEG1Payload,
                                                     &MEDIASUBTYPE_MPEG1AudioPayload};

// m_startResult begins nonzero, so that the destructor stops the library only when CxLibraryStart
// has returned 0. The false passed to the base promises that Transform does not write to samples.
AudioPassthruFilter::AudioPassthruFilter(LPUNKNOWN outer, HRESULT* phr)
    : CTransInPlaceFilter(kFilterName, outer, CLSID_AudioPassthruFilter, phr, false),
      m_startResult(0xFFFFFFFF) {
    SetPinObjectNames("Halvorn TransInPlace Input Pin", "Halvorn TransInPlace Output Pin");
    *phr = S_OK;
    m_startResult = CxLibraryStart();
    if (m_startResult != 0)
        *phr = E_FAIL;
}

AudioPassthruFilter::~AudioPassthruFilter() {
    if (m_startResult == 0)
        CxLibraryStop();
}

CUnknown* WINAPI AudioPassthruFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT ignored = S_OK;
    if (!phr)
        phr = &ignored;
    // A constructor that throws does not lead to the destructor, so this count is what tells the
    // handler below whether a start must be undone.
    const uint32_t startsBefore = CxLibraryStartCount;
    try {
        // If the library start returns an error, the object still comes back, with *phr set to
        // E_FAIL; callers must test *phr as well as the pointer.
        auto* filter = new (std::nothrow) AudioPassthruFilter(outer, phr);
        if (!filter)
            *phr = E_OUTOFMEMORY;
        return filter;
    } catch (...) {
        // The library start threw (the system refused the version query)
        // after counting this start; the object is gone, so its start is
        // undone here and a later creation starts the library afresh.
        if (CxLibraryStartCount > startsBefore)
            CxLibraryStop();
        *phr = E_FAIL;
        return nullptr;
    }
}

HRESULT AudioPassthruFilter::CheckInputType(const CMediaType* type) {
    if (!type)
        return E_INVALIDARG;
    // Type changes only while stopped.
    if (!IsStopped() && (!m_pInput || !SameType(*type, m_pInput->CurrentMediaType())))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_MPEG2_AUDIO ||
        !HasMpegFormat(*type))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (Word(type->pbFormat, kFormatTagOffset) != kFormatTagMpeg)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (!(type->pbFormat[kHeadFlagsOffset] & kHeadFlagMpeg1))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT AudioPassthruFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (!in || !out)
        return E_INVALIDARG;
    // Unless the filter is stopped, just the pair of types already in use can pass.
    if (!IsStopped() && (!m_pInput || !m_pOutput || !SameType(*in, m_pInput->CurrentMediaType()) ||
                         !SameType(*out, m_pOutput->CurrentMediaType())))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (out->majortype != MEDIATYPE_Audio)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (out->subtype != *kAudioPassthruOutputSubtypes[0] && out->subtype != *kAudioPassthruOutputSubtypes[1])
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The input block is read at the same offsets, so it must be as long.
    if (!HasMpegFormat(*out) || !HasMpegFormat(*in))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const BYTE* a = in->pbFormat;
    const BYTE* b = out->pbFormat;
    // Of the flag byte only the MPEG-1 bit is compared, so 0x10 matches 0x14 but not 0x04.
    if (Word(a, kFormatTagOffset) != Word(b, kFormatTagOffset) ||
        Word(a, kHeadLayerOffset) != Word(b, kHeadLayerOffset) ||
        (a[kHeadFlagsOffset] & kHeadFlagMpeg1) != (b[kHeadFlagsOffset] & kHeadFlagMpeg1))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT AudioPassthruFilter::GetMediaType(int position, CMediaType* type) {
    if (position < 0 || !type)
        return E_INVALIDARG;
    if (position >= 2)
        return VFW_S_NO_MORE_ITEMS;
    if (!m_pInput || !m_pInput->IsConnected())
        return E_UNEXPECTED;
    // The whole input type is copied and then the subtype replaced, so the format block equals the
    // input's and passes the comparison in CheckTransform.
    HRESULT hr = type->Set(m_pInput->CurrentMediaType());
    if (FAILED(hr))
        return hr;
    type->SetSubtype(kAudioPassthruOutputSubtypes[position]);
    return S_OK;
}

HRESULT AudioPassthruFilter::Transform(IMediaSample* sample) { return sample ? S_OK : E_INVALIDARG; }

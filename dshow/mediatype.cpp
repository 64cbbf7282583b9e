/*
 * Gives AM_MEDIA_TYPE ownership of its format block and pUnk reference, so that types can be
 * copied, compared and destroyed as values. The free functions work on the bare struct in COM task
 * memory. CMediaType builds on them: its copy constructors and assignments go through Set, which
 * frees the old contents and then copies deeply. pbFormat and cbFormat are updated as a pair,
 * because freeing, comparing and matching rely on the two agreeing.
 */
#include "mediatype.h"

#include <cstring>

// Nulls what it frees, so a second call on the same struct does nothing. The struct itself stays
// allocated, which lets this serve the CMediaType destructor as well as DeleteMediaType.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& type) {
    // A block can exist with cbFormat 0, since AllocFormatBuffer(0) makes one, so either field
    // alone leads to the free.
    if (type.cbFormat != 0 || type.pbFormat) {
        CoTaskMemFree(type.pbFormat);
        type.cbFormat = 0;
        type.pbFormat = nullptr;
    }
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type)
        return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

// Overwrites target without freeing what it held, so target must be fresh memory or already freed,
// as Set arranges.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    *target = *source;
    if (source->cbFormat != 0 && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            target->cbFormat = 0;
            // The struct copy brought over source's pUnk without a reference of its own; clearing
            // it keeps a later FreeMediaType on target from releasing source's reference.
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->cbFormat = 0;
        target->pbFormat = nullptr;
    }
    if (target->pUnk)
        target->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type)
        return nullptr;
    if (FAILED(CopyMediaType(type, source))) {
        // A failed copy owns neither a block nor a reference, so the bare struct is all there is
        // to free.
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
    InitMediaType();
    majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr) {
    InitMediaType();
    HRESULT hr = Set(type);
    if (phr)
        *phr = hr;
}

CMediaType::CMediaType(const CMediaType& type, HRESULT* phr) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(type), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& type) {
    Set(type);
    return *this;
}

// Sample size, the fixed-size and compression flags and pUnk take no part in equality.
bool CMediaType::operator==(const CMediaType& type) const {
    return majortype == type.majortype && subtype == type.subtype && formattype == type.formattype &&
           cbFormat == type.cbFormat &&
           (cbFormat == 0 || (pbFormat && type.pbFormat && memcmp(pbFormat, type.pbFormat, cbFormat) == 0));
}

HRESULT CMediaType::Set(const CMediaType& type) { return Set(static_cast<const AM_MEDIA_TYPE&>(type)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
    if (&type == static_cast<AM_MEDIA_TYPE*>(this))
        return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &type);
    if (FAILED(hr))
        InitMediaType();
    return hr;
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    // With an unchanged length the block is reused, so earlier pointers to it stay valid but their
    // bytes are cleared.
    if (cbFormat == length && pbFormat) {
        memset(pbFormat, 0, length);
        return pbFormat;
    }
    // Length 0 still requests one byte, so a null result means out of memory and not an empty
    // format.
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
    if (!block)
        return nullptr;
    memset(block, 0, length);
    // Freed after the new allocation has succeeded, so a failure leaves the old format intact.
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
    if (!block)
        return nullptr;
    memset(block, 0, length);
    // Growing from 40 to 60 bytes keeps the 40 and leaves 20 zeros; shrinking to 24 keeps the
    // first 24.
    if (pbFormat)
        memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
    BYTE* block = AllocFormatBuffer(length);
    if (!block)
        return FALSE;
    if (length)
        memcpy(block, format, length);
    return TRUE;
}

void CMediaType::ResetFormatBuffer() {
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

void CMediaType::Clear() {
    FreeMediaType(*this);
    InitMediaType();
}

bool CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (partial->majortype != GUID_NULL && majortype != partial->majortype)
        return false;
    if (partial->subtype != GUID_NULL && subtype != partial->subtype)
        return false;
    // The format blocks are compared just when partial names a format type.
    if (partial->formattype != GUID_NULL) {
        if (formattype != partial->formattype || cbFormat != partial->cbFormat)
            return false;
        if (cbFormat && memcmp(pbFormat, partial->pbFormat, cbFormat) != 0)
            return false;
    }
    return true;
}

// A null subtype does not count as partial: with major and format type set,
// CBasePin::AgreeMediaType tries the type directly.
bool CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || formattype == GUID_NULL;
}

// AM_MEDIA_TYPE with value semantics: the format block (task memory) and the
// pUnk reference are owned and copied.
#pragma once

#include "guids.h"

inline bool IsNullGuid(const GUID& guid) {
    static const GUID null = {};
    return guid == null;
}

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& type, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    CMediaType& operator=(const CMediaType& type);
    bool operator==(const CMediaType& type) const;
    bool operator!=(const CMediaType& type) const { return !(*this == type); }

    // Deep copy; E_OUTOFMEMORY leaves this type empty.
    HRESULT Set(const CMediaType& type);
    HRESULT Set(const AM_MEDIA_TYPE& type);

    bool IsValid() const { return !IsNullGuid(majortype); }
    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }
    ULONG FormatLength() const { return cbFormat; }
    BYTE* Format() const { return pbFormat; }
    bool IsFixedSize() const { return bFixedSizeSamples != FALSE; }
    bool IsTemporalCompressed() const { return bTemporalCompression != FALSE; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

    void SetType(const GUID* type) { majortype = *type; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
    // 0 makes the samples variable-sized.
    void SetSampleSize(ULONG size);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }

    // A zeroed block of `length` bytes replacing the old one; null when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    // Keeps the old bytes that fit; null when out of memory.
    BYTE* ReallocFormatBuffer(ULONG length);
    BOOL SetFormat(const BYTE* format, ULONG length);
    void ResetFormatBuffer();

    // Zeroes every field without freeing (for fresh memory).
    void InitMediaType();
    // Frees the format block and pUnk, then InitMediaType: an empty, invalid type.
    void Clear();
    // Whether every GUID that `partial` specifies (is not GUID_NULL) and its
    // format block, if any, match this type.
    bool MatchesPartial(const CMediaType* partial) const;
    bool IsPartiallySpecified() const;
};

// Task-memory media types as IEnumMediaTypes and IPin hand them out.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& type);
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* type);
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* source);
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

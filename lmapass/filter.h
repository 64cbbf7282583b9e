// The audio passthrough filter: takes MPEG audio that arrives under the
// MPEG-2 audio subtype but whose MPEG1WAVEFORMAT block marks it as MPEG-1,
// and offers the same stream downstream under an MPEG-1 audio subtype. The
// samples pass untouched.
#pragma once

#include <cstdint>

#include "transinplace.h"

// {A4E81B36-0D52-47F9-8C6A-91B3D27E5F04}
static const CLSID CLSID_AudioPassthruFilter = {
    0xA4E81B36, 0x0D52, 0x47F9, {0x8C, 0x6A, 0x91, 0xB3, 0xD2, 0x7E, 0x5F, 0x04}};

// In the platform's identifier library; its header (ksuuids.h) is not
// usable on its own.
EXTERN_C const GUID MEDIASUBTYPE_MPEG2_AUDIO;

// Output subtypes by GetMediaType position: MEDIASUBTYPE_MPEG1Payload,
// MEDIASUBTYPE_MPEG1AudioPayload.
extern const GUID* const kAudioPassthruOutputSubtypes[2];

class AudioPassthruFilter : public CTransInPlaceFilter {
public:
    // The class table's creation function. Fails with E_FAIL when the core
    // library cannot start, E_OUTOFMEMORY without memory.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    ~AudioPassthruFilter() override;

    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT Transform(IMediaSample* sample) override;

private:
    AudioPassthruFilter(LPUNKNOWN outer, HRESULT* phr);

    // CxLibraryStart's result; 0: this object started the library and stops it.
    uint32_t m_startResult;
};

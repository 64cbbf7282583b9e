// The decoder filter's private settings interface and the class identifiers
// of the decoder module, shared by the filter, its pages, the COM table and
// the configuration program. Exactly one source file of each module includes
// <initguid.h> before this header, which defines the identifiers there.
#pragma once

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>
#include <unknwn.h>

// Kinds and slots of GetParameter / SetParameter.
enum DecoderSettingKind : LONG { kVideoInput = 0, kVideoOutput = 1, kVideoQuality = 2 };
enum DecoderSettingSlot : LONG { kSlotCurrent = 0, kSlotStored = 1, kSlotDefault = 2 };

// {8F2B6E41-77C3-4D0A-9B15-E3A46C0F9D52}
DEFINE_GUID(IID_IVideoDecoderSettings, 0x8F2B6E41, 0x77C3, 0x4D0A, 0x9B, 0x15, 0xE3, 0xA4, 0x6C,
            0x0F, 0x9D, 0x52);
// {5D1A7C20-3B94-4E61-A8F2-0C9E4B7D2A11}
DEFINE_GUID(CLSID_LumettaVideoDecoder, 0x5D1A7C20, 0x3B94, 0x4E61, 0xA8, 0xF2, 0x0C, 0x9E, 0x4B,
            0x7D, 0x2A, 0x11);
// {7A61C0E4-5B2D-4F93-8E17-30C9D6A5F248}
DEFINE_GUID(CLSID_LumettaParametersPage, 0x7A61C0E4, 0x5B2D, 0x4F93, 0x8E, 0x17, 0x30, 0xC9, 0xD6,
            0xA5, 0xF2, 0x48);
// {B28E5F10-9C74-4D61-A3F5-6E0D12C87B93}
DEFINE_GUID(CLSID_LumettaAboutPage, 0xB28E5F10, 0x9C74, 0x4D61, 0xA3, 0xF5, 0x6E, 0x0D, 0x12, 0xC8,
            0x7B, 0x93);

// Slot order after IUnknown is fixed: GetParameter, then SetParameter.
// Kind and slot are each 0, 1 or 2 (else E_INVALIDARG).
MIDL_INTERFACE("8F2B6E41-77C3-4D0A-9B15-E3A46C0F9D52")
IVideoDecoderSettings : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetParameter(LONG kind, DWORD* value, LONG slot) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameter(LONG kind, DWORD value, LONG slot) = 0;
};

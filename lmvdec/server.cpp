// The decoder module's COM server: the class table, the filter description
// for the filter mapper, the module entry point and the four exports.
#include <initguid.h>

#include "filter.h"
#include "ivideodecodersettings.h"
#include "pages.h"
#include "register.h"

namespace {

// Named objects, since the pin type table below stores pointers to its GUIDs.
const GUID kSubtypeQM2VGuid = FourccSubtype(MAKEFOURCC('Q', 'M', '2', 'V'));
const GUID kSubtypePIM2Guid = FourccSubtype(MAKEFOURCC('P', 'I', 'M', '2'));

const AMOVIESETUP_MEDIATYPE kInputPinTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Video, &kSubtypeQM2VGuid},
    {&MEDIATYPE_Video, &kSubtypePIM2Guid},
};

// GUID_NULL: any subtype, any filter.
const GUID kAnySubtype = {};

const AMOVIESETUP_MEDIATYPE kOutputPinTypes[] = {
    {&MEDIATYPE_Video, &kAnySubtype},
};

// Writable arrays: AMOVIESETUP_PIN declares the pin name as a non-const LPWSTR, to which a string
// literal does not convert.
WCHAR kInputPinName[] = L"Input";
WCHAR kOutputPinName[] = L"Output";

// The flags after each name are rendered, output, zero instances and many instances. The input
// row's type count follows its array (5 here); the output row's 1 is written by hand and must
// change with kOutputPinTypes.
const AMOVIESETUP_PIN kPins[] = {
    {kInputPinName, TRUE, FALSE, FALSE, FALSE, &kAnySubtype, L"Output",
     sizeof kInputPinTypes / sizeof kInputPinTypes[0], kInputPinTypes},
    {kOutputPinName, FALSE, TRUE, FALSE, FALSE, &kAnySubtype, L"Input", 1, kOutputPinTypes},
};

// The 2 must equal the number of rows in kPins.
const AMOVIESETUP_FILTER kFilterDescription = {
    &CLSID_LumettaVideoDecoder, kFilterDisplayName, MERIT_PREFERRED, 2, kPins,
};

} // namespace

// The DirectShow base classes look up this table and g_cTemplates by these exact global names.
// Only the filter's row carries a setup description, so the two pages are registered as COM
// classes without a filter mapper entry.
CFactoryTemplate g_Templates[] = {
    {kFilterDisplayName, &CLSID_LumettaVideoDecoder, VideoDecoderFilter::CreateInstance, nullptr,
     &kFilterDescription},
    {L"Lumetta Video Decoder Parameters Page", &CLSID_LumettaParametersPage, CreateParametersPage, nullptr,
     nullptr},
    {L"Lumetta Video Decoder About Page", &CLSID_LumettaAboutPage, CreateAboutPage, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DShowDllEntryPoint(instance, reason, reserved);
}

// Callers across the COM boundary cannot handle a C++ exception, so one becomes E_FAIL.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    try {
        return DShowDllGetClassObject(clsid, riid, ppv);
    } catch (...) {
        return E_FAIL;
    }
}

STDAPI DllCanUnloadNow() { return DShowDllCanUnloadNow(); }

// TRUE registers the table's classes; DllUnregisterServer passes FALSE to remove them.
STDAPI DllRegisterServer() {
    try {
        return AMovieDllRegisterServer2(TRUE);
    } catch (...) {
        return E_FAIL;
    }
}

STDAPI DllUnregisterServer() {
    try {
        return AMovieDllRegisterServer2(FALSE);
    } catch (...) {
        return E_FAIL;
    }
}

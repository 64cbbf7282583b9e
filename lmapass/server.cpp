// The module's COM server: the class table with the filter's description
// for the filter mapper, DllMain and the four exports.

#include "filter.h"
#include "register.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO}};
// The null subtype leaves the output subtype open for the filter mapper; the two real ones come
// from GetMediaType at connection time.
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &GUID_NULL}};

// These arrays are writable because AMOVIESETUP_PIN holds the pin names as non-const pointers.
WCHAR kInputName[] = L"Input";
WCHAR kOutputName[] = L"Output";

const AMOVIESETUP_PIN kPins[] = {
    {kInputName, TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, kOutputName, 1, kInputTypes},
    {kOutputName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, kInputName, 1, kOutputTypes},
};

// The number before the pin count is the merit, by which the filter mapper ranks candidates; the
// count of 2 must match kPins.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_AudioPassthruFilter, L"Halvorn MPEG-2 Audio Passthru",
                                         0x600000, 2, kPins};

} // namespace

// One row stands for one class; the null is the place of an initialisation routine, which this
// class does without.
CFactoryTemplate g_Templates[] = {
    {L"Halvorn MPEG-2 Audio Passthru", &CLSID_AudioPassthruFilter, AudioPassthruFilter::CreateInstance,
     nullptr, &kFilterSetup},
};
// Derived from the array, so a new row is counted without a further edit.
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DShowDllEntryPoint(instance, reason, reserved);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    return DShowDllGetClassObject(clsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return DShowDllCanUnloadNow(); }

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

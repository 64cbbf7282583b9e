/*
 * Keeps the setting values in one flat array and derives from it the lists that type lookups
 * search. Construction fills the Default slots, overlays what the registry holds into Stored and
 * Current, then builds both lists. Later changes go through SetParameter, which rebuilds a list
 * only when its Current value changes, so lookups follow Current and not Stored.
 */
#include "settings.h"

#include "registry.h"
#include "xlib.h"

const char kSettingsKey[] = "SOFTWARE\\Halvorn\\Lumetta";
// Indexed by kind, so the order must match the kind constants and the defaults array in the
// constructor.
const char* const kSettingNames[3] = {"VideoInput", "VideoOutput", "VideoQuality"};

namespace {

// Serves kinds and slots alike, as both run from 0 to 2.
bool ValidIndex(LONG n) { return n >= 0 && n <= 2; }

// The registry's value, or false when it cannot be had as 4 bytes.
bool ReadStored(const char* name, DWORD* value) {
    try {
        CxRegistryKey key;
        key.Open(CxRegRoot(kCxHkeyLocalMachine), kSettingsKey, kCxKeyRead);
        uint32_t type = 0;
        uint32_t data = 0;
        // Passed in as the buffer's capacity and read back as the value's length: a 2-byte value
        // leaves 2 here and is refused.
        uint32_t size = sizeof data;
        key.QueryValue(name, &type, &data, &size);
        if (size != sizeof data)
            return false;
        *value = data;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

DecoderSettings::DecoderSettings() : m_values{}, m_inputList{}, m_inputCount(0), m_outputList{}, m_outputCount(0) {
    const DWORD defaults[3] = {kDefaultVideoInput, kDefaultVideoOutput, kDefaultVideoQuality};
    for (LONG kind = 0; kind < 3; ++kind) {
        Value(kind, kSlotDefault) = defaults[kind];
        DWORD stored = defaults[kind];
        if (!ReadStored(kSettingNames[kind], &stored))
            stored = defaults[kind];
        Value(kind, kSlotStored) = stored;
        Value(kind, kSlotCurrent) = stored;
    }
    // Must follow the loop, because both lists are computed from the Current slots.
    RebuildInputList();
    RebuildOutputList();
}

DecoderSettings::~DecoderSettings() = default;

// The slots lie one after another, three kinds each: kind 2 in slot 1 is element 2 + 3 * 1 = 5.
HRESULT DecoderSettings::GetParameter(LONG kind, DWORD* value, LONG slot) const {
    if (!ValidIndex(kind) || !ValidIndex(slot))
        return E_INVALIDARG;
    if (!value)
        return E_POINTER;
    *value = m_values[kind + 3 * slot];
    return S_OK;
}

HRESULT DecoderSettings::SetParameter(LONG kind, DWORD value, LONG slot) {
    if (!ValidIndex(kind) || !ValidIndex(slot))
        return E_INVALIDARG;
    // Stored before the switch, so the rebuilds below read the new value and a failed registry
    // write does not undo it.
    Value(kind, slot) = value;
    switch (slot) {
    case kSlotCurrent:
        if (kind == kVideoInput)
            RebuildInputList();
        else if (kind == kVideoOutput)
            RebuildOutputList();
        return S_OK;
    case kSlotStored:
        try {
            CxRegistryKey key;
            // Create also opens an existing key, so the first write works where the key is absent.
            key.Create(CxRegRoot(kCxHkeyLocalMachine), kSettingsKey, nullptr, kCxRegOptionNonVolatile,
                       kCxKeyAllAccess, nullptr);
            key.SetDword(kSettingNames[kind], value);
            return S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    default:
        return S_OK;
    }
}

const InputTypeRow* DecoderSettings::FindInputType(const AM_MEDIA_TYPE& type) const {
    return FindInputRow(m_inputList, m_inputCount, type);
}

const OutputTypeRow* DecoderSettings::FindOutputType(const AM_MEDIA_TYPE& type) const {
    return FindOutputRow(m_outputList, m_outputCount, type);
}

const OutputTypeRow* DecoderSettings::GetOutputType(int n) const {
    return (n >= 0 && n < m_outputCount) ? m_outputList[n] : nullptr;
}

void DecoderSettings::RebuildInputList() {
    m_inputCount = BuildEnabledInputList(m_values[kVideoInput + 3 * kSlotCurrent], m_inputList);
}

void DecoderSettings::RebuildOutputList() {
    m_outputCount = BuildEnabledOutputList(m_values[kVideoOutput + 3 * kSlotCurrent], m_outputList);
}

// An unknown index still returns S_OK; the answer is in *capability, not in the result code.
HRESULT GetDecoderCapability(DWORD index, DWORD* capability) {
    if (!capability)
        return E_POINTER;
    switch (index) {
    case AM_QUERY_DECODER_VMR_SUPPORT:
    case AM_QUERY_DECODER_DVD_SUPPORT:
    case AM_QUERY_DECODER_ATSC_SD_SUPPORT:
        *capability = DECODER_CAP_SUPPORTED;
        break;
    default:
        *capability = DECODER_CAP_NOTSUPPORTED;
        break;
    }
    return S_OK;
}

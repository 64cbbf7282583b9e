// The decoder's three settings (VideoInput, VideoOutput, VideoQuality), each
// in three slots (Current, Stored, Default), the enabled type lists built
// from the Current values, and the IAMDecoderCaps answers.
#pragma once

#include "MediaTypes.h"
#include "ivideodecodersettings.h"

// Registry key under HKEY_LOCAL_MACHINE and its values.
extern const char kSettingsKey[];
extern const char* const kSettingNames[3];

enum : DWORD {
    kDefaultVideoInput = 13,
    kDefaultVideoOutput = 0xFCFF,
    kDefaultVideoQuality = 0x80000000,
    kVideoOutputAdvancedDisplay = 0x80000000,
    kVideoQualityDropFrames = 0x80000000,
};

class DecoderSettings {
public:
    // Reads the Stored slots from the registry (read access only); a missing
    // key or value, or one that is not 4 bytes long, gives the default.
    DecoderSettings();
    virtual ~DecoderSettings();

    // kind and slot 0..2, else E_INVALIDARG.
    HRESULT GetParameter(LONG kind, DWORD* value, LONG slot) const;
    // Current rebuilds the kind's list; Stored writes the registry
    // (E_UNEXPECTED when that fails, the slot keeps the value); Default only
    // changes this object's default.
    HRESULT SetParameter(LONG kind, DWORD value, LONG slot);

    const InputTypeRow* FindInputType(const AM_MEDIA_TYPE& type) const;
    const OutputTypeRow* FindOutputType(const AM_MEDIA_TYPE& type) const;
    // The n-th enabled output row; null at or past the end.
    const OutputTypeRow* GetOutputType(int n) const;
    int InputTypeCount() const { return m_inputCount; }
    int OutputTypeCount() const { return m_outputCount; }

    void RebuildInputList();
    void RebuildOutputList();

private:
    DWORD& Value(LONG kind, LONG slot) { return m_values[kind + 3 * slot]; }

    DWORD m_values[9];
    const InputTypeRow* m_inputList[kInputTypeCount];
    int m_inputCount;
    const OutputTypeRow* m_outputList[kOutputTypeCount];
    int m_outputCount;
};

// IAMDecoderCaps::GetDecoderCaps: VMR, DVD and ATSC SD supported, all else not.
HRESULT GetDecoderCapability(DWORD index, DWORD* capability);

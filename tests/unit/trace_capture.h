// Collects the text written to the debugger output while alive.
#pragma once

#include <string>

#include "platform/platform.h"

struct TraceCapture {
    std::string text;
    TraceCapture() {
        CxPlatformSetDebugCapture(
            [](const char* s, void* self) { static_cast<TraceCapture*>(self)->text += s; }, this);
    }
    ~TraceCapture() { CxPlatformSetDebugCapture(nullptr, nullptr); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
};

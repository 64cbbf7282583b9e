// Running real graphs: adding the platform's filters, waiting for the end of
// a stream while windows get their messages, a Sample Grabber spliced into
// a connection, YUV4MPEG2 output and screenshots of the virtual screen.
#pragma once

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Not declared by the platform's headers.
EXTERN_C const CLSID CLSID_NullRenderer;
EXTERN_C const CLSID CLSID_SampleGrabber;

// Creates the filter and adds it under name; null on failure (hr set).
IBaseFilter* AddFilter(IGraphBuilder* graph, const CLSID& clsid, const wchar_t* name,
                       HRESULT* hr = nullptr);
// First pin of the filter with that direction; with `unconnected`, the first
// one that is not connected. Null when there is none.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION direction, bool unconnected = false);
// The filter that owns the pin (referenced), or null.
IBaseFilter* PinOwner(IPin* pin);

// Runs the graph until EC_COMPLETE, EC_ERRORABORT or EC_USERABORT or until
// timeoutMs has passed, pumping this thread's messages. Returns the event
// code that ended the wait (0 on timeout); *param1 gets its first parameter.
long RunToCompletion(IGraphBuilder* graph, DWORD timeoutMs, LONG_PTR* param1 = nullptr);
// Pumps this thread's messages for ms milliseconds.
void PumpMessages(DWORD ms);

// A Sample Grabber callback that hands every sample's bytes and times on.
class GrabberCallback : public ISampleGrabberCB {
public:
    using Handler = std::function<void(const BYTE* data, long length, REFERENCE_TIME start,
                                       REFERENCE_TIME stop, bool timed)>;
    explicit GrabberCallback(Handler handler) : m_handler(std::move(handler)) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; } // lives on the caller's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }
    long Count() const { return m_count; }

private:
    Handler m_handler;
    volatile long m_count = 0;
};

// Splices a Sample Grabber (with callback, no buffering) into the connection
// of output pin `from`, keeping the connection's media type. Returns the
// grabber filter (referenced) or null (hr set; the old connection is
// restored when it can be).
IBaseFilter* SpliceGrabber(IGraphBuilder* graph, IPin* from, ISampleGrabberCB* callback,
                           HRESULT* hr);

// YUV4MPEG2 writer for planar pictures.
class Y4mWriter {
public:
    ~Y4mWriter() { Close(); }
    // Opens path; frameDuration (100 ns) sets the frame rate.
    bool Open(const std::string& path, int width, int height, int64_t frameDuration);
    // A YV12 picture (Y, then V, then U) with luma stride `stride`.
    bool WriteYv12(const BYTE* data, int stride);
    void Close();
    int Frames() const { return m_frames; }

private:
    FILE* m_file = nullptr;
    int m_width = 0, m_height = 0, m_frames = 0;
};

// The Windows path of a host tool bridged into the prefix, "C:\lmhost\<tool>.exe".
std::string HostTool(const char* tool);
// Runs a command line and waits for it (at most timeoutMs), its standard
// output and error going to outputPath when one is given; its exit code, or -1 when
// it could not run or timed out.
int RunProcess(const std::string& commandLine, DWORD timeoutMs, const std::string& outputPath = "");
// Saves the screen rectangle (screen coordinates) as a PNG through the
// host's ImageMagick `import`. False when the tool is missing or fails.
bool SaveScreenPng(const RECT& rect, const std::string& path);
// Reads a PNG (or any image ffmpeg reads) as packed RGB24 through the host's
// ffmpeg. False on failure.
bool ReadImageRgb(const std::string& path, int* width, int* height, std::vector<BYTE>& rgb);
// The video window's client area in screen coordinates, from the graph's
// IVideoWindow. False when the graph has no video window.
bool VideoClientRect(IGraphBuilder* graph, RECT* rect);

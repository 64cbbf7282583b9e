// lmplay: plays a file through the media graph as a media player does.
//
//   lmplay FILE [--renderer vmr9|vr|null|grab] [--out FILE.y4m] [--shot FILE.png]
//          [--timeout SECONDS] [--no-clock] [--video-output BITS]
//
// IGraphBuilder::RenderFile builds the graph (the registered source for the
// file's extension, then the decoder by merit, then the renderer); with
// --renderer the chosen renderer is placed in the graph first so that
// intelligent connect ends there ("null" and "grab": a Sample Grabber that
// takes YV12, before a Null Renderer). A Sample Grabber spliced in before the renderer counts the
// delivered pictures and, with --out, writes them as YUV4MPEG2; --out needs
// a YV12 connection, which the Video Renderer does not take. --shot saves
// the video window's client area as a PNG once the stream has ended.
// --video-output places the decoder in the graph first with that Current
// VideoOutput value (hexadecimal bits: which output types it offers), so
// that RenderFile uses it; otherwise the decoder comes by merit with the
// settings of the registry. --no-clock runs the graph without a reference clock, as fast as the
// filters go (for speed measurements); the time from Run to the end of the
// stream is printed with the count.
// Prints the graph with its negotiated types and the picture count; exit 0
// when the stream played to its end, 1 otherwise, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "graph_print.h"
#include "graph_run.h"

#include <dvdmedia.h>
#include <initguid.h>

#include "ivideodecodersettings.h"

namespace {

// Not in the platform's headers.
// {51B4ABF3-748F-4E3B-A276-C828330E926A}
DEFINE_GUID(kClsidVmr9, 0x51B4ABF3, 0x748F, 0x4E3B, 0xA2, 0x76, 0xC8, 0x28, 0x33, 0x0E, 0x92, 0x6A);

struct Options {
    std::string input;
    std::string renderer; // empty: the graph's own choice
    std::string out;
    std::string shot;
    DWORD timeoutMs = 120000;
    bool noClock = false;
    bool setVideoOutput = false;
    DWORD videoOutput = 0;
};

int Usage() {
    std::fprintf(stderr, "usage: lmplay FILE [--renderer vmr9|vr|null|grab] [--out FILE.y4m] "
                         "[--shot FILE.png] [--timeout SECONDS] [--no-clock]\n"
                         "              [--video-output BITS]\n");
    return 2;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--renderer" && hasValue) {
            o.renderer = argv[++i];
            if (o.renderer != "vmr9" && o.renderer != "vr" && o.renderer != "null" &&
                o.renderer != "grab")
                return false;
        } else if (arg == "--out" && hasValue) {
            o.out = argv[++i];
        } else if (arg == "--shot" && hasValue) {
            o.shot = argv[++i];
        } else if (arg == "--video-output" && hasValue) {
            char* end;
            o.videoOutput = static_cast<DWORD>(std::strtoul(argv[++i], &end, 16));
            if (*end)
                return false;
            o.setVideoOutput = true;
        } else if (arg == "--no-clock") {
            o.noClock = true;
        } else if (arg == "--timeout" && hasValue) {
            char* end;
            const long s = std::strtol(argv[++i], &end, 10);
            if (*end || s <= 0 || s > 3600)
                return false;
            o.timeoutMs = static_cast<DWORD>(s) * 1000;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return false;
        } else if (o.input.empty()) {
            o.input = arg;
        } else {
            return false;
        }
    }
    if (o.out.size() && o.renderer == "vr") {
        std::fprintf(stderr, "lmplay: --out needs a YUV connection; the Video Renderer takes RGB only\n");
        return false;
    }
    return !o.input.empty();
}

std::wstring Wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
    return w;
}

// The renderer chosen on the command line, placed in the graph before
// RenderFile; grab: a Sample Grabber (YV12) connected to a Null Renderer.
bool PlaceRenderer(IGraphBuilder* graph, const Options& o) {
    HRESULT hr = S_OK;
    if (o.setVideoOutput) {
        IBaseFilter* decoder = AddFilter(graph, CLSID_LumettaVideoDecoder, L"Halvorn MPEG-2 Video Decoder", &hr);
        IVideoDecoderSettings* settings = nullptr;
        if (decoder)
            hr = decoder->QueryInterface(IID_IVideoDecoderSettings, reinterpret_cast<void**>(&settings));
        if (settings) {
            hr = settings->SetParameter(kVideoOutput, o.videoOutput, kSlotCurrent);
            settings->Release();
        }
        if (decoder)
            decoder->Release();
        if (FAILED(hr)) {
            std::fprintf(stderr, "lmplay: cannot set up the decoder (0x%08lX)\n", static_cast<unsigned long>(hr));
            return false;
        }
    }
    if (o.renderer.empty())
        return true;
    if (o.renderer == "grab" || o.renderer == "null") {
        // A Sample Grabber that takes YV12 only, so that the graph decodes
        // before it. Intelligent connect tries the renderers of the graph
        // first, and the Null Renderer takes any type: it is put behind the
        // grabber after RenderFile (AttachNullRenderer).
        IBaseFilter* g = AddFilter(graph, CLSID_SampleGrabber, L"Sample Grabber", &hr);
        ISampleGrabber* control = nullptr;
        if (g && SUCCEEDED(hr = g->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&control)))) {
            AM_MEDIA_TYPE mt = {};
            mt.majortype = MEDIATYPE_Video;
            mt.subtype = MEDIASUBTYPE_YV12;
            hr = control->SetMediaType(&mt);
            control->Release();
        }
        if (g)
            g->Release();
        if (FAILED(hr)) {
            std::fprintf(stderr, "lmplay: cannot set up the Sample Grabber (0x%08lX)\n",
                         static_cast<unsigned long>(hr));
            return false;
        }
    }
    if (o.renderer == "grab" || o.renderer == "null")
        return true;
    IBaseFilter* f = nullptr;
    if (o.renderer == "vmr9")
        f = AddFilter(graph, kClsidVmr9, L"Video Mixing Renderer 9", &hr);
    else
        f = AddFilter(graph, CLSID_VideoRenderer, L"Video Renderer", &hr);
    if (!f) {
        std::fprintf(stderr, "lmplay: cannot create the %s renderer (0x%08lX)\n", o.renderer.c_str(),
                     static_cast<unsigned long>(hr));
        return false;
    }
    f->Release();
    return true;
}

// After RenderFile: the grabber's output goes to a Null Renderer in place
// of whatever renderer the graph chose for it.
bool AttachNullRenderer(IGraphBuilder* graph) {
    IBaseFilter* grabber = nullptr;
    if (FAILED(graph->FindFilterByName(L"Sample Grabber", &grabber)))
        return false;
    IPin* out = FindPin(grabber, PINDIR_OUTPUT);
    grabber->Release();
    if (!out)
        return false;
    IPin* peer = nullptr;
    if (SUCCEEDED(out->ConnectedTo(&peer)) && peer) {
        IBaseFilter* chosen = PinOwner(peer);
        peer->Release();
        if (chosen) {
            graph->RemoveFilter(chosen);
            chosen->Release();
        }
    }
    HRESULT hr;
    IBaseFilter* null = AddFilter(graph, CLSID_NullRenderer, L"Null Renderer", &hr);
    IPin* in = null ? FindPin(null, PINDIR_INPUT) : nullptr;
    hr = in ? graph->ConnectDirect(out, in, nullptr) : E_FAIL;
    if (in)
        in->Release();
    if (null)
        null->Release();
    out->Release();
    if (FAILED(hr))
        std::fprintf(stderr, "lmplay: cannot connect the Null Renderer (0x%08lX)\n", static_cast<unsigned long>(hr));
    return SUCCEEDED(hr);
}

// The output pin that feeds the graph's renderer: the one connected to a
// filter without output pins (or to the Sample Grabber of "grab").
IPin* RendererFeed(IGraphBuilder* graph) {
    IEnumFilters* filters = nullptr;
    IPin* feed = nullptr;
    if (FAILED(graph->EnumFilters(&filters)))
        return nullptr;
    IBaseFilter* f;
    while (!feed && filters->Next(1, &f, nullptr) == S_OK) {
        IPin* out = FindPin(f, PINDIR_OUTPUT);
        if (!out || FilterName(f) == "Sample Grabber") {
            IPin* in = FindPin(f, PINDIR_INPUT);
            if (in) {
                in->ConnectedTo(&feed);
                in->Release();
            }
        }
        if (out)
            out->Release();
        f->Release();
    }
    filters->Release();
    return feed;
}

// The Sample Grabber that "grab" placed, with the counter as its callback.
IBaseFilter* UseGrabber(IGraphBuilder* graph, ISampleGrabberCB* callback, HRESULT* hr) {
    IBaseFilter* g = nullptr;
    *hr = graph->FindFilterByName(L"Sample Grabber", &g);
    ISampleGrabber* control = nullptr;
    if (g && SUCCEEDED(*hr = g->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&control)))) {
        control->SetBufferSamples(FALSE);
        *hr = control->SetCallback(callback, 0);
        control->Release();
    }
    if (FAILED(*hr) && g) {
        g->Release();
        g = nullptr;
    }
    return g;
}

// Picture size and frame duration of a video connection (YV12 check for --out).
bool VideoFormat(IPin* pin, int* width, int* height, int* stride, int64_t* duration, bool* yv12) {
    AM_MEDIA_TYPE mt = {};
    if (FAILED(pin->ConnectionMediaType(&mt)))
        return false;
    const BITMAPINFOHEADER* bmi = nullptr;
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        bmi = &reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
        *duration = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        bmi = &reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
        *duration = reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
    }
    if (bmi) {
        *stride = bmi->biWidth;
        *width = bmi->biWidth;
        *height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
        const RECT& src = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->rcSource;
        if (src.right > src.left && src.bottom > src.top) {
            *width = src.right - src.left;
            *height = src.bottom - src.top;
        }
    }
    *yv12 = IsEqualGUID(mt.subtype, MEDIASUBTYPE_YV12) != FALSE;
    ClearMediaType(mt);
    return bmi != nullptr;
}

int Play(const Options& o) {
    IGraphBuilder* graph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph));
    if (FAILED(hr)) {
        std::fprintf(stderr, "lmplay: no filter graph (0x%08lX)\n", static_cast<unsigned long>(hr));
        return 1;
    }
    int status = 1;
    Y4mWriter y4m;
    int width = 0, height = 0, stride = 0;
    GrabberCallback counter([&](const BYTE* data, long length, REFERENCE_TIME, REFERENCE_TIME, bool) {
        if (!o.out.empty() && data && length >= stride * height * 3 / 2)
            y4m.WriteYv12(data, stride);
    });
    IPin* feed = nullptr;
    IBaseFilter* grabber = nullptr;
    double seconds = 0;
    if (PlaceRenderer(graph, o)) {
        hr = graph->RenderFile(Wide(o.input).c_str(), nullptr);
        if (FAILED(hr)) {
            std::fprintf(stderr, "lmplay: RenderFile failed (0x%08lX)\n", static_cast<unsigned long>(hr));
        } else if ((o.renderer == "grab" || o.renderer == "null") && !AttachNullRenderer(graph)) {
        } else if (!(feed = RendererFeed(graph))) {
            std::fprintf(stderr, "lmplay: no renderer is connected\n");
        } else if (!(grabber = o.renderer == "grab" || o.renderer == "null"
                                   ? UseGrabber(graph, &counter, &hr)
                                   : SpliceGrabber(graph, feed, &counter, &hr))) {
            std::fprintf(stderr, "lmplay: cannot insert the picture counter (0x%08lX)\n",
                         static_cast<unsigned long>(hr));
        } else {
            int64_t duration = 0;
            bool yv12 = false;
            VideoFormat(feed, &width, &height, &stride, &duration, &yv12);
            std::printf("%s", DescribeGraph(graph).c_str());
            bool ready = true;
            if (!o.out.empty()) {
                if (!yv12) {
                    std::fprintf(stderr, "lmplay: --out needs a YV12 connection to the renderer\n");
                    ready = false;
                } else if (!y4m.Open(o.out, width, height, duration)) {
                    std::fprintf(stderr, "lmplay: cannot write %s\n", o.out.c_str());
                    ready = false;
                }
            }
            if (ready) {
                IVideoWindow* window = nullptr;
                if (SUCCEEDED(graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)))) {
                    // Top left of the screen, client area the picture size.
                    window->put_WindowStyle(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
                    window->SetWindowPosition(0, 0, width, height);
                    window->Release();
                }
                if (o.noClock) {
                    IMediaFilter* filter = nullptr;
                    if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)))) {
                        filter->SetSyncSource(nullptr);
                        filter->Release();
                    }
                }
                LARGE_INTEGER frequency, started, ended;
                QueryPerformanceFrequency(&frequency);
                QueryPerformanceCounter(&started);
                LONG_PTR p1 = 0;
                const long code = RunToCompletion(graph, o.timeoutMs, &p1);
                QueryPerformanceCounter(&ended);
                seconds = static_cast<double>(ended.QuadPart - started.QuadPart) / frequency.QuadPart;
                if (code == EC_COMPLETE) {
                    status = 0;
                } else if (code == 0) {
                    std::fprintf(stderr, "lmplay: no end of stream within %lu s\n",
                                 static_cast<unsigned long>(o.timeoutMs / 1000));
                } else {
                    std::fprintf(stderr, "lmplay: playback aborted (event %ld, 0x%08lX)\n", code,
                                 static_cast<unsigned long>(p1));
                }
                if (!o.shot.empty()) {
                    RECT rect;
                    PumpMessages(300); // the last picture painted
                    if (!VideoClientRect(graph, &rect)) {
                        std::fprintf(stderr, "lmplay: --shot: the renderer has no video window\n");
                        status = 1;
                    } else if (!SaveScreenPng(rect, o.shot)) {
                        std::fprintf(stderr, "lmplay: --shot: cannot save %s\n", o.shot.c_str());
                        status = 1;
                    } else {
                        std::printf("screenshot: %s (%ldx%ld at %ld,%ld)\n", o.shot.c_str(),
                                    static_cast<long>(rect.right - rect.left),
                                    static_cast<long>(rect.bottom - rect.top),
                                    static_cast<long>(rect.left), static_cast<long>(rect.top));
                    }
                }
                IMediaControl* control = nullptr;
                if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
                    control->Stop();
                    control->Release();
                }
                std::printf("delivered pictures: %ld in %.3f s (%.1f per second)\n", counter.Count(), seconds,
                            seconds > 0 ? counter.Count() / seconds : 0.0);
                if (!o.out.empty())
                    std::printf("written to %s: %d pictures\n", o.out.c_str(), y4m.Frames());
            }
        }
    }
    y4m.Close();
    if (grabber)
        grabber->Release();
    if (feed)
        feed->Release();
    graph->Release();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options))
        return Usage();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    const int status = Play(options);
    CoUninitialize();
    std::fflush(stdout);
    return status;
}

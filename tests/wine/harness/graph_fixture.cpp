/*
 * Builds and runs the graphs that the tests use, and obtains reference pictures to compare with. A
 * TestGraph is used in the order Create, Connect, RunToEnd, and its destructor stops the graph and
 * releases whatever was made, even after a failed step. The decoder comes from a module loaded
 * once per process. Reference pictures come from running a separate decoder program, whose output
 * file is read back and cut into pictures of equal size.
 */
#include "graph_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ivideodecodersettings.h"

#include "graph_run.h"

std::string StreamPathIn(const std::string& sourceDir, const std::string& name) {
    // Searching from position 0 backwards makes this a prefix test. "conformance/a" maps to
    // ../shared/conformance/a beside the source tree.
    if (name.rfind("conformance/", 0) == 0)
        return sourceDir + "/../shared/" + name;
    return sourceDir + "/tests/streams/data/" + name;
}

bool FileExists(const std::string& path) {
    // The test looks at attributes alone, so a directory counts as existing too.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

IBaseFilter* CreateDecoderIn(const std::string& binaryDir, HRESULT* hr) {
    using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    // Loaded once and kept: the filter's code must stay while objects live.
    static HMODULE module = LoadLibraryA((binaryDir + "/lmvdec.ax").c_str());
    // The static is set by the first call, so a later call with another binaryDir still uses the
    // module loaded first.
    if (!module) {
        *hr = HRESULT_FROM_WIN32(GetLastError());
        return nullptr;
    }
    auto get = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!get) {
        *hr = E_NOINTERFACE;
        return nullptr;
    }
    // {5D1A7C20-3B94-4E61-A8F2-0C9E4B7D2A11}
    static const CLSID decoder = {0x5D1A7C20, 0x3B94, 0x4E61, {0xA8, 0xF2, 0x0C, 0x9E, 0x4B, 0x7D, 0x2A, 0x11}};
    IClassFactory* factory = nullptr;
    *hr = get(decoder, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(*hr))
        return nullptr;
    // Stays null when creation fails, so the caller gets null together with the failing hr.
    IBaseFilter* filter = nullptr;
    *hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    factory->Release();
    return filter;
}

const OutputFormat kOutputFormats[7] = {
    {"yuy2", 0x0400, 16, false},  {"uyvy", 0x1000, 16, false},  {"yv12", 0x4000, 12, false},
    {"rgb555", 0x0040, 16, true}, {"rgb565", 0x0010, 16, true}, {"rgb24", 0x0004, 24, true},
    {"rgb32", 0x0001, 32, true},
};

// Names must match exactly, including case. The result points into the static table and must not
// be freed.
const OutputFormat* FindOutputFormat(const char* name) {
    for (const OutputFormat& f : kOutputFormats)
        if (!strcmp(f.name, name))
            return &f;
    return nullptr;
}

bool LmdecodePictures(const std::string& binaryDir, const std::string& stream, const OutputFormat& format,
                      bool bottomUp, int width, int height, std::vector<std::vector<uint8_t>>* pictures,
                      std::string* error, int* dropped) {
    // The process id in both file names keeps test processes that run at the same time from
    // overwriting each other's output.
    char out[MAX_PATH];
    std::snprintf(out, sizeof out, "%s/lmdecode-%lu.raw", binaryDir.c_str(),
                  static_cast<unsigned long>(GetCurrentProcessId()));
    std::string cmd = "\"" + binaryDir + "/lmdecode.exe\" \"" + stream + "\" --format " + format.name +
                      (bottomUp ? " --bottom-up" : "") + " -o \"" + out + "\"";
    const std::string report = binaryDir + "/lmdecode-stdout-" + std::to_string(GetCurrentProcessId()) + ".txt";
    const int code = RunProcess(cmd, 120000, report);
    const std::vector<uint8_t> said = ReadFileBytes(report);
    // The report is already in memory and is deleted before the exit code is checked, so a failed
    // run does not leave it behind.
    DeleteFileA(report.c_str());
    if (code != 0) {
        *error = "lmdecode exited with " + std::to_string(code) + ": " + cmd;
        return false;
    }
    // "lmdecode: N pictures decoded, F failed, D dropped by the sync rule, ..."
    if (dropped) {
        // The number is found from the phrase backwards: the last ", " before it marks the start,
        // and atoi stops at the next space. ", 3 dropped by the sync rule" gives 3; without the
        // phrase the result is -1.
        const std::string text(said.begin(), said.end());
        const size_t at = text.find(" dropped by the sync rule");
        size_t from = at == std::string::npos ? at : text.rfind(", ", at);
        *dropped = from == std::string::npos ? -1 : std::atoi(text.c_str() + from + 2);
    }
    const std::vector<uint8_t> all = ReadFileBytes(out);
    DeleteFileA(out);
    // Multiplying before dividing keeps the 12-bit format exact: 352 x 288 in yv12 is 352 * 288 *
    // 12 / 8 = 152064 bytes.
    const size_t size = static_cast<size_t>(width) * height * format.bitsPerPixel / 8;
    pictures->clear();
    for (size_t at = 0; size && at + size <= all.size(); at += size)
        pictures->emplace_back(all.begin() + at, all.begin() + at + size);
    // Left-over bytes mean that the size or format does not fit the output, or that the output is
    // incomplete. The whole pictures are already in the vector even though the call fails.
    if (all.size() % size) {
        *error = "lmdecode wrote a partial picture";
        return false;
    }
    return true;
}

HRESULT TestGraph::SetDecoderParameter(LONG kind, DWORD value) {
    if (!decoder)
        return E_POINTER;
    // {8F2B6E41-77C3-4D0A-9B15-E3A46C0F9D52}, defined by the decoder module only.
    static const IID settingsIid = {0x8F2B6E41, 0x77C3, 0x4D0A, {0x9B, 0x15, 0xE3, 0xA4, 0x6C, 0x0F, 0x9D, 0x52}};
    IVideoDecoderSettings* settings = nullptr;
    HRESULT hr = decoder->QueryInterface(settingsIid, reinterpret_cast<void**>(&settings));
    if (FAILED(hr))
        return hr;
    hr = settings->SetParameter(kind, value, kSlotCurrent);
    settings->Release();
    return hr;
}

// COM must be initialised on this thread first. The steps stop at the first failure, and what was
// made until then stays in the members for the destructor.
HRESULT TestGraph::Create(const std::string& binaryDir, bool withDecoder) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph));
    if (FAILED(hr))
        return hr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    hr = S_OK;
    // The extra reference belongs to this struct. Without it the graph would hold the sole one,
    // and the filter would vanish with the graph while the pointer here was still in use.
    source = Referenced(new StreamSource(nullptr, &hr));
    if (FAILED(hr))
        return hr;
    sink = Referenced(new RecordingSink(&hr));
    if (FAILED(hr))
        return hr;
    hr = graph->AddFilter(source, L"Source");
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(sink, L"Sink");
    // The decoder is created here but joins the graph in Connect.
    if (SUCCEEDED(hr) && withDecoder)
        decoder = CreateDecoderIn(binaryDir, &hr);
    return hr;
}

HRESULT TestGraph::Connect() {
    IPin* out = FindPin(source, PINDIR_OUTPUT);
    IPin* in = FindPin(sink, PINDIR_INPUT);
    HRESULT hr = E_FAIL;
    if (decoder) {
        hr = graph->AddFilter(decoder, L"Decoder");
        IPin* din = FindPin(decoder, PINDIR_INPUT);
        IPin* dout = FindPin(decoder, PINDIR_OUTPUT);
        // The input side is connected first, because a decoder can derive its output types from
        // its input type. ConnectDirect keeps the graph from inserting other filters, and the null
        // type leaves the choice to the pins.
        if (SUCCEEDED(hr))
            hr = graph->ConnectDirect(out, din, nullptr);
        if (SUCCEEDED(hr))
            hr = graph->ConnectDirect(dout, in, nullptr);
        // The pins are looked up even when adding the filter failed, so they are released on every
        // path, if found.
        if (din)
            din->Release();
        if (dout)
            dout->Release();
    } else {
        hr = graph->ConnectDirect(out, in, nullptr);
    }
    out->Release();
    in->Release();
    return hr;
}

bool TestGraph::RunToEnd(DWORD timeoutMs) {
    // Run may return S_FALSE while the change of state is still under way; that passes as success
    // here.
    if (FAILED(control->Run()))
        return false;
    return sink->WaitForEndOfStream(timeoutMs);
}

HRESULT TestGraph::Stop() { return control ? control->Stop() : S_OK; }

TestGraph::~TestGraph() {
    // Streaming is stopped before any filter is released. Each pointer is tested because Create
    // may have ended early, and COM must still be initialised at this point.
    if (control) {
        control->Stop();
        control->Release();
    }
    if (decoder)
        decoder->Release();
    if (source)
        source->Release();
    if (sink)
        sink->Release();
    if (graph)
        graph->Release();
}

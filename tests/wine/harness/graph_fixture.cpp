#include "graph_fixture.h"

#include <cstdio>

#include "graph_run.h"

std::string StreamPathIn(const std::string& sourceDir, const std::string& name) {
    if (name.rfind("conformance/", 0) == 0)
        return sourceDir + "/../shared/" + name;
    return sourceDir + "/tests/streams/data/" + name;
}

bool FileExists(const std::string& path) {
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
    IBaseFilter* filter = nullptr;
    *hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    factory->Release();
    return filter;
}

HRESULT TestGraph::Create() {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph));
    if (FAILED(hr))
        return hr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    hr = S_OK;
    source = Referenced(new StreamSource(nullptr, &hr));
    if (FAILED(hr))
        return hr;
    sink = Referenced(new RecordingSink(&hr));
    if (FAILED(hr))
        return hr;
    hr = graph->AddFilter(source, L"Source");
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(sink, L"Sink");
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
        if (SUCCEEDED(hr))
            hr = graph->ConnectDirect(out, din, nullptr);
        if (SUCCEEDED(hr))
            hr = graph->ConnectDirect(dout, in, nullptr);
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
    if (FAILED(control->Run()))
        return false;
    return sink->WaitForEndOfStream(timeoutMs);
}

HRESULT TestGraph::Stop() { return control ? control->Stop() : S_OK; }

TestGraph::~TestGraph() {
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

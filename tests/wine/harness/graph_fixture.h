// Shared pieces of the graph tests: a COM apartment per test, a filter
// graph with the test source and the recording sink, the decoder loaded
// straight from the build tree, and paths of the test streams.
#pragma once

#include <string>
#include <vector>

#include "recording_sink.h"
#include "stream_source.h"

// Adds a reference to a freshly made base-class object and returns it.
template <class T> T* Referenced(T* object) {
    object->NonDelegatingAddRef();
    return object;
}

// The committed test stream `name` (tests/streams/data/<name> of the source
// tree), or with "conformance/" a file of the shared conformance folder.
std::string StreamPathIn(const std::string& sourceDir, const std::string& name);
// Whether a file exists.
bool FileExists(const std::string& path);
// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// The decoder filter made by lmvdec.ax of the build tree through its class
// object (no registration needed); null with hr set on failure.
IBaseFilter* CreateDecoderIn(const std::string& binaryDir, HRESULT* hr);

// The same with the test's source and build trees (LM_SOURCE_DIR, LM_BINARY_DIR).
#if defined(LM_SOURCE_DIR) && defined(LM_BINARY_DIR)
inline std::string StreamPath(const std::string& name) { return StreamPathIn(LM_SOURCE_DIR, name); }
inline IBaseFilter* CreateDecoder(HRESULT* hr) { return CreateDecoderIn(LM_BINARY_DIR, hr); }
#endif

// A graph holding the test source and the recording sink, with a decoder
// between them when one is given.
struct TestGraph {
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    StreamSource* source = nullptr;
    RecordingSink* sink = nullptr;
    IBaseFilter* decoder = nullptr;

    // hr of the first failing step.
    HRESULT Create();
    // Connects source -> (decoder ->) sink with direct pin connections.
    HRESULT Connect();
    // Run, then wait for end of stream at the sink; false on timeout.
    bool RunToEnd(DWORD timeoutMs = 60000);
    HRESULT Stop();
    ~TestGraph();
};

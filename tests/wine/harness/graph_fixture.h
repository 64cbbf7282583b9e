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


// An output format the decoder can be forced to through its VideoOutput
// setting (the VIDEOINFOHEADER row), with lmdecode's name for it.
struct OutputFormat {
    const char* name;   // lmdecode --format
    DWORD videoOutput;  // the one VideoOutput bit
    int bitsPerPixel;
    bool rgb;
};
extern const OutputFormat kOutputFormats[7];
const OutputFormat* FindOutputFormat(const char* name);

// lmdecode.exe of the build tree decoding `stream` to raw pictures of
// `format` (RGB bottom-up when asked); the pictures, each
// width x height x bpp / 8 bytes, and the number of pictures it dropped by
// the sync rule (leading pictures before the first I, and B pictures right
// after it). False with a message when it fails.
bool LmdecodePictures(const std::string& binaryDir, const std::string& stream, const OutputFormat& format,
                      bool bottomUp, int width, int height, std::vector<std::vector<uint8_t>>* pictures,
                      std::string* error, int* dropped = nullptr);

// A graph holding the test source and the recording sink, with a decoder
// between them when one is given.
struct TestGraph {
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    StreamSource* source = nullptr;
    RecordingSink* sink = nullptr;
    IBaseFilter* decoder = nullptr;

    // hr of the first failing step; with a decoder made from the build tree
    // when withDecoder.
    HRESULT Create(const std::string& binaryDir = "", bool withDecoder = false);
    // The decoder's settings interface (null without a decoder).
    HRESULT SetDecoderParameter(LONG kind, DWORD value);
    // Connects source -> (decoder ->) sink with direct pin connections.
    HRESULT Connect();
    // Run, then wait for end of stream at the sink; false on timeout.
    bool RunToEnd(DWORD timeoutMs = 60000);
    HRESULT Stop();
    ~TestGraph();
};

// The same with the test's source and build trees (LM_SOURCE_DIR, LM_BINARY_DIR).
#if defined(LM_SOURCE_DIR) && defined(LM_BINARY_DIR)
inline std::string StreamPath(const std::string& name) { return StreamPathIn(LM_SOURCE_DIR, name); }
inline IBaseFilter* CreateDecoder(HRESULT* hr) { return CreateDecoderIn(LM_BINARY_DIR, hr); }
inline bool LmdecodePictures(const std::string& stream, const OutputFormat& format, bool bottomUp, int width,
                             int height, std::vector<std::vector<uint8_t>>* pictures, std::string* error,
                             int* dropped = nullptr) {
    return LmdecodePictures(LM_BINARY_DIR, stream, format, bottomUp, width, height, pictures, error, dropped);
}
#endif

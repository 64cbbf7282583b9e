// Streaming under load: a thousand start, seek and stop cycles in one
// process leave no handles or memory behind and never hang, and a stream
// with random damage plays to its end with the pictures lmdecode makes of it.
#define PSAPI_VERSION 2
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <random>

#include "delivery_check.h"

namespace {

// Committed memory of the process (Wine fills PagefileUsage, not
// PrivateUsage).
SIZE_T CommittedBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

// Open handles: the count where the platform gives one; else the value of
// a new handle, which takes the lowest free slot and so rises with leaks.
DWORD Handles() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count)
        return count;
    HANDLE probe = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const DWORD slot = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(probe) / 4);
    CloseHandle(probe);
    return slot;
}

// Waits until the sink has at least `samples` samples or end of stream.
bool WaitFor(RecordingSink* sink, long samples, DWORD timeoutMs) {
    const DWORD until = GetTickCount() + timeoutMs;
    while (sink->SampleCount() < samples && !sink->EndOfStreamCount()) {
        if (static_cast<LONG>(until - GetTickCount()) <= 0)
            return false;
        Sleep(1);
    }
    return true;
}

TEST_F(Delivery, AThousandStartSeekStopCyclesLeakNothingAndNeverHang) {
    TestGraph g;
    ASSERT_HRESULT_SUCCEEDED(g.Create(LM_BINARY_DIR, true));
    ASSERT_HRESULT_SUCCEEDED(g.source->LoadFile(StreamPath("m2v_prog_ipb.m2v")));
    ASSERT_HRESULT_SUCCEEDED(g.SetDecoderParameter(kVideoOutput, FindOutputFormat("yv12")->videoOutput));
    g.sink->SetKeepBytes(false);
    ASSERT_HRESULT_SUCCEEDED(g.Connect());
    IMediaSeeking* seeking = nullptr;
    ASSERT_HRESULT_SUCCEEDED(g.graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
    const int64_t duration = g.source->File().frameDuration;
    std::mt19937 random(1000); // seed 1000: seek positions
    SIZE_T memoryBefore = 0;
    DWORD handlesBefore = 0;
    const int kWarmUp = 20, kCycles = 1000;
    for (int cycle = 0; cycle < kWarmUp + kCycles; ++cycle) {
        if (cycle == kWarmUp) {
            memoryBefore = CommittedBytes();
            handlesBefore = Handles();
        }
        g.sink->Clear();
        ASSERT_HRESULT_SUCCEEDED(g.control->Run()) << "cycle " << cycle;
        ASSERT_TRUE(WaitFor(g.sink, 1, 10000)) << "no picture in cycle " << cycle;
        LONGLONG at = static_cast<LONGLONG>(random() % 10) * duration;
        ASSERT_HRESULT_SUCCEEDED(
            seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning))
            << "cycle " << cycle;
        if (cycle % 2) { // every other cycle plays to the end, the others stop mid-stream
            ASSERT_TRUE(g.sink->WaitForEndOfStream(10000)) << "no end of stream in cycle " << cycle;
        }
        ASSERT_HRESULT_SUCCEEDED(g.control->Stop()) << "cycle " << cycle;
    }
    const SIZE_T memoryAfter = CommittedBytes();
    const DWORD handlesAfter = Handles();
    std::printf("%d cycles: committed bytes %lu -> %lu, handles %lu -> %lu\n", kCycles,
                static_cast<unsigned long>(memoryBefore), static_cast<unsigned long>(memoryAfter),
                static_cast<unsigned long>(handlesBefore), static_cast<unsigned long>(handlesAfter));
    EXPECT_LE(handlesAfter, handlesBefore + 8);
    EXPECT_LE(memoryAfter, memoryBefore + 4 * 1024 * 1024);
    seeking->Release();
}

TEST_F(Delivery, AStreamWithRandomDamagePlaysToItsEnd) {
    MediaFile f;
    std::string error;
    ASSERT_TRUE(LoadMediaFile(std::string(LM_SOURCE_DIR) + "/samples/sample.m2v", f, error)) << error;
    std::vector<uint8_t> damaged = f.bytes;
    std::mt19937 random(77); // seed 77: 400 bytes changed after the first sequence header
    for (int i = 0; i < 400; ++i)
        damaged[64 + random() % (damaged.size() - 64)] = static_cast<uint8_t>(random());
    const std::string path = std::string(LM_BINARY_DIR) + "/load_damaged.m2v";
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    fwrite(damaged.data(), 1, damaged.size(), out);
    fclose(out);
    const OutputFormat& format = *FindOutputFormat("yv12");
    const Played run = PlayThroughDecoder(path, format);
    std::vector<std::vector<uint8_t>> ref;
    ASSERT_TRUE(LmdecodePictures(path, format, false, f.width, f.height, &ref, &error)) << error;
    DeleteFileA(path.c_str());
    ASSERT_TRUE(run.ended);
    EXPECT_GT(run.samples.size(), 0u);
    ASSERT_EQ(run.samples.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i)
        EXPECT_TRUE(run.samples[i].bytes == ref[i]) << "picture " << i;
}

} // namespace

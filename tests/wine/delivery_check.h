// Shared by the delivery tests: playing a stream through the decoder into
// the recording sink and comparing what arrived with lmdecode's pictures.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "graph_fixture.h"
#include "ivideodecodersettings.h"

class Delivery : public testing::Test {
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    void TearDown() override { CoUninitialize(); }
};

// Width and height of a picture of the sink's connection.
inline void PictureSize(const CMediaType& mt, LONG* width, LONG* height, LONG* stride) {
    const BITMAPINFOHEADER* bmi = IsEqualGUID(*mt.FormatType(), FORMAT_VideoInfo2)
                                      ? &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format())->bmiHeader
                                      : &reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
    *stride = bmi->biWidth;
    *width = bmi->biWidth;
    *height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
}

struct Played {
    HRESULT connect = E_FAIL;
    bool ended = false;
    std::vector<RecordedSample> samples;
    int64_t duration = 0;
};

// Plays `stream` through the decoder forced to `format`, with `plan` (the
// source's default cuts when empty); `setup` may change the graph's filters
// before they connect, `during` runs once the graph runs.
inline Played PlayThroughDecoder(const std::string& stream, const OutputFormat& format,
                          const std::vector<PlannedSample>& plan = {},
                          const std::function<void(TestGraph&)>& setup = nullptr,
                          const std::function<void(TestGraph&)>& during = nullptr) {
    Played run;
    TestGraph g;
    if (FAILED(run.connect = g.Create(LM_BINARY_DIR, true)) ||
        FAILED(run.connect = g.source->LoadFile(stream)) ||
        FAILED(run.connect = g.SetDecoderParameter(kVideoOutput, format.videoOutput)))
        return run;
    if (!plan.empty())
        g.source->SetPlan(plan);
    if (setup)
        setup(g);
    run.duration = g.source->File().frameDuration;
    if (FAILED(run.connect = g.Connect()))
        return run;
    if (during) {
        if (FAILED(run.connect = g.control->Run()))
            return run;
        during(g);
        run.ended = g.sink->WaitForEndOfStream(120000);
    } else {
        run.ended = g.RunToEnd(120000);
    }
    g.Stop();
    run.samples = g.sink->Samples();
    return run;
}

// Compares a run with lmdecode's pictures; returns the first difference.
inline std::string CompareWithLmdecode(const Played& run, const std::string& stream, const OutputFormat& format,
                                uint32_t width, uint32_t height) {
    std::vector<std::vector<uint8_t>> ref;
    std::string error;
    int dropped = 0;
    if (!LmdecodePictures(stream, format, format.rgb, width, height, &ref, &error, &dropped))
        return error;
    // Pictures dropped by the sync rule keep their place in time: the first
    // one delivered has the index of the pictures before it.
    if (!run.ended)
        return "no end of stream";
    if (run.samples.size() != ref.size())
        return "delivered " + std::to_string(run.samples.size()) + " pictures, lmdecode wrote " +
               std::to_string(ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        const RecordedSample& s = run.samples[i];
        if (s.bytes != ref[i])
            return "picture " + std::to_string(i) + " differs (" + std::to_string(s.bytes.size()) + " bytes)";
        if (s.timeResult != S_OK || s.start != static_cast<REFERENCE_TIME>(i + dropped) * run.duration ||
            s.stop != s.start + run.duration)
            return "picture " + std::to_string(i) + " time " + std::to_string(s.start);
        if (!s.sync)
            return "picture " + std::to_string(i) + " is no sync point";
        // Only the first sample follows a discontinuity (the source's first).
        const bool first = i == 0;
        if (s.discontinuity != first || ((s.bufferFlags & AM_GBF_PREVFRAMESKIPPED) != 0) != first)
            return "picture " + std::to_string(i) + " discontinuity flags";
    }
    return "";
}

// The committed streams (conformance: false) or the conformance streams of
// frame pictures that the stream tests match (true).
inline std::vector<std::string> DeliveryStreams(bool conformanceStreams) {
    std::vector<std::string> names;
    std::string line;
    if (!conformanceStreams) {
        std::ifstream manifest(std::string(LM_SOURCE_DIR) + "/tests/streams/manifest.txt");
        while (std::getline(manifest, line))
            if (!line.empty() && line[0] != '#')
                names.push_back(line.substr(0, line.find_first_of(" \t")));
        return names;
    }
    std::ifstream conformance(std::string(LM_SOURCE_DIR) + "/tests/streams/conformance.txt");
    while (std::getline(conformance, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, mode;
        fields >> name >> mode;
        if (mode == "match" && FileExists(StreamPath("conformance/" + name)))
            names.push_back("conformance/" + name);
    }
    return names;
}

// Every stream of the list the decoder takes (whole macroblocks up to
// 768 x 576) in every output format (or only the RGB or only the YUV ones);
// returns how many streams played.
enum class Formats { kAll, kYuv, kRgb };
inline int PlayEveryFormat(const std::vector<std::string>& names, Formats which = Formats::kAll) {
    int played = 0;
    for (const std::string& name : names) {
        const std::string path = StreamPath(name);
        MediaFile file;
        std::string error;
        EXPECT_TRUE(LoadMediaFile(path, file, error)) << name << ": " << error;
        if (file.width % 16 || file.height % 16 || file.width > 768 || file.height > 576)
            continue;
        for (const OutputFormat& format : kOutputFormats) {
            if ((which == Formats::kYuv && format.rgb) || (which == Formats::kRgb && !format.rgb))
                continue;
            SCOPED_TRACE(name + " " + format.name);
            const Played run = PlayThroughDecoder(path, format);
            EXPECT_HRESULT_SUCCEEDED(run.connect);
            if (run.samples.empty()) {
                ADD_FAILURE() << "nothing delivered";
                continue;
            }
            LONG w, h, stride;
            PictureSize(run.samples[0].type, &w, &h, &stride);
            EXPECT_EQ(static_cast<uint32_t>(w), file.width);
            EXPECT_EQ(static_cast<uint32_t>(h), file.height);
            EXPECT_EQ(CompareWithLmdecode(run, path, format, file.width, file.height), "");
        }
        ++played;
    }
    return played;
}


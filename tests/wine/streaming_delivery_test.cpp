// The decoder in a graph (test source -> decoder -> recording sink) delivers
// exactly the pictures lmdecode writes for the same stream, in every output
// format, stamped index x frame duration, with the sync point, discontinuity
// and previous-frame-skipped flags where they belong; however the stream is
// cut into samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "graph_fixture.h"
#include "ivideodecodersettings.h"

namespace {

class Delivery : public testing::Test {
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    void TearDown() override { CoUninitialize(); }
};

// Width and height of a picture of the sink's connection.
void PictureSize(const CMediaType& mt, LONG* width, LONG* height, LONG* stride) {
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
// source's default cuts when empty).
Played PlayThroughDecoder(const std::string& stream, const OutputFormat& format,
                       const std::vector<SampleSpec>& plan = {}) {
    Played run;
    TestGraph g;
    if (FAILED(run.connect = g.Create(LM_BINARY_DIR, true)) ||
        FAILED(run.connect = g.source->LoadFile(stream)) ||
        FAILED(run.connect = g.SetDecoderParameter(kVideoOutput, format.videoOutput)))
        return run;
    if (!plan.empty())
        g.source->SetPlan(plan);
    run.duration = g.source->File().frameDuration;
    if (FAILED(run.connect = g.Connect()))
        return run;
    run.ended = g.RunToEnd(120000);
    g.Stop();
    run.samples = g.sink->Samples();
    return run;
}

// Compares a run with lmdecode's pictures; returns the first difference.
std::string CompareWithLmdecode(const Played& run, const std::string& stream, const OutputFormat& format,
                                uint32_t width, uint32_t height) {
    std::vector<std::vector<uint8_t>> ref;
    std::string error;
    if (!LmdecodePictures(stream, format, format.rgb, width, height, &ref, &error))
        return error;
    if (!run.ended)
        return "no end of stream";
    if (run.samples.size() != ref.size())
        return "delivered " + std::to_string(run.samples.size()) + " pictures, lmdecode wrote " +
               std::to_string(ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        const RecordedSample& s = run.samples[i];
        if (s.bytes != ref[i])
            return "picture " + std::to_string(i) + " differs (" + std::to_string(s.bytes.size()) + " bytes)";
        if (s.timeResult != S_OK || s.start != static_cast<REFERENCE_TIME>(i) * run.duration ||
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

// The committed streams the decoder accepts (whole macroblocks), and the
// conformance streams of frame pictures that the stream tests match.
std::vector<std::string> DeliveryStreams() {
    std::vector<std::string> names;
    std::ifstream manifest(std::string(LM_SOURCE_DIR) + "/tests/streams/manifest.txt");
    std::string line;
    while (std::getline(manifest, line))
        if (!line.empty() && line[0] != '#')
            names.push_back(line.substr(0, line.find_first_of(" \t")));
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

TEST_F(Delivery, EveryOutputFormatEqualsLmdecode) {
    int played = 0;
    for (const std::string& name : DeliveryStreams()) {
        const std::string path = StreamPath(name);
        MediaFile file;
        std::string error;
        ASSERT_TRUE(LoadMediaFile(path, file, error)) << name << ": " << error;
        // The decoder takes whole macroblocks up to 768 x 576 only.
        if (file.width % 16 || file.height % 16 || file.width > 768 || file.height > 576)
            continue;
        for (const OutputFormat& format : kOutputFormats) {
            SCOPED_TRACE(name + " " + format.name);
            const Played run = PlayThroughDecoder(path, format);
            ASSERT_HRESULT_SUCCEEDED(run.connect);
            LONG w, h, stride;
            ASSERT_FALSE(run.samples.empty());
            PictureSize(run.samples[0].type, &w, &h, &stride);
            EXPECT_EQ(static_cast<uint32_t>(w), file.width);
            EXPECT_EQ(static_cast<uint32_t>(h), file.height);
            EXPECT_EQ(CompareWithLmdecode(run, path, format, file.width, file.height), "");
        }
        ++played;
    }
    EXPECT_GT(played, 10);
}

TEST_F(Delivery, SamplesCutAnywhereGiveTheSamePictures) {
    const std::string path = StreamPath("m2v_prog_ipb.m2v");
    MediaFile file;
    std::string error;
    ASSERT_TRUE(LoadMediaFile(path, file, error)) << error;
    std::vector<std::vector<SampleSpec>> plans;
    for (uint32_t size : {1u, 2u, 3u, 4u, 5u, 7u, 188u, 1000u, 2047u, 4096u, 65535u, 65536u})
        plans.push_back(CutBySizes(file, {size}));
    std::mt19937 random(9); // seed 9: sizes over 1 byte ... 64 KiB
    std::vector<uint32_t> sizes;
    for (int i = 0; i < 64; ++i)
        sizes.push_back(1 + random() % (i % 2 ? 16 : 65536));
    plans.push_back(CutBySizes(file, sizes));
    plans.push_back(CutAtStartCodes(file));
    const OutputFormat& format = *FindOutputFormat("yuy2");
    for (size_t i = 0; i < plans.size(); ++i) {
        SCOPED_TRACE("plan " + std::to_string(i) + ", first sample " + std::to_string(plans[i][0].length) +
                     " bytes");
        const Played run = PlayThroughDecoder(path, format, plans[i]);
        ASSERT_HRESULT_SUCCEEDED(run.connect);
        EXPECT_EQ(CompareWithLmdecode(run, path, format, file.width, file.height), "");
    }
}

TEST_F(Delivery, RgbIsBottomUpAndYuvTopDown) {
    // The same picture as RGB24 and as YUY2: the RGB rows run bottom-up.
    const std::string path = StreamPath("m2v_prog_ipb.m2v");
    const Played rgb = PlayThroughDecoder(path, *FindOutputFormat("rgb24"));
    ASSERT_FALSE(rgb.samples.empty());
    std::vector<std::vector<uint8_t>> topDown;
    std::string error;
    ASSERT_TRUE(LmdecodePictures(path, *FindOutputFormat("rgb24"), false, 176, 144, &topDown, &error)) << error;
    ASSERT_FALSE(topDown.empty());
    const size_t row = 176 * 3;
    for (int y = 0; y < 144; ++y)
        ASSERT_EQ(0, memcmp(&rgb.samples[0].bytes[y * row], &topDown[0][(143 - y) * row], row)) << "row " << y;
    const Played yuy2 = PlayThroughDecoder(path, *FindOutputFormat("yuy2"));
    ASSERT_FALSE(yuy2.samples.empty());
    LONG w, h, stride;
    PictureSize(yuy2.samples[0].type, &w, &h, &stride);
    const BITMAPINFOHEADER& bmi =
        IsEqualGUID(*yuy2.samples[0].type.FormatType(), FORMAT_VideoInfo)
            ? reinterpret_cast<const VIDEOINFOHEADER*>(yuy2.samples[0].type.Format())->bmiHeader
            : reinterpret_cast<const VIDEOINFOHEADER2*>(yuy2.samples[0].type.Format())->bmiHeader;
    EXPECT_GT(bmi.biHeight, 0); // positive, and still top-down (lmdecode's rows)
}

TEST_F(Delivery, AviVideoEqualsTheElementaryStream) {
    // The "QM2V" AVI holds the same stream as m2v_prog_ipb's command with
    // 10 pictures: through the AVI source the pictures equal lmdecode's of
    // the chunks laid end to end.
    const std::string path = StreamPath("avi_qm2v_ipb.avi");
    MediaFile file;
    std::string error;
    ASSERT_TRUE(LoadMediaFile(path, file, error)) << error;
    std::vector<uint8_t> es;
    for (const MediaFile::Chunk& c : file.chunks)
        es.insert(es.end(), file.bytes.begin() + c.offset, file.bytes.begin() + c.offset + c.length);
    const std::string esPath = std::string(LM_BINARY_DIR) + "/avi_qm2v_ipb.m2v";
    FILE* f = fopen(esPath.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(es.data(), 1, es.size(), f);
    fclose(f);
    const OutputFormat& format = *FindOutputFormat("yv12");
    const Played run = PlayThroughDecoder(path, format);
    ASSERT_HRESULT_SUCCEEDED(run.connect);
    std::vector<std::vector<uint8_t>> ref;
    ASSERT_TRUE(LmdecodePictures(esPath, format, false, 176, 144, &ref, &error)) << error;
    ASSERT_EQ(run.samples.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        EXPECT_EQ(run.samples[i].bytes, ref[i]) << "picture " << i;
        EXPECT_EQ(run.samples[i].start, static_cast<REFERENCE_TIME>(i) * 400000);
    }
    DeleteFileA(esPath.c_str());
}

} // namespace

// The decoder in a graph (test source -> decoder -> recording sink) delivers
// exactly the pictures lmdecode writes for the same stream, in every output
// format, stamped index x frame duration, with the sync point, discontinuity
// and previous-frame-skipped flags where they belong; however the stream is
// cut into samples.
#include <cstdio>
#include <random>

#include "delivery_check.h"

namespace {

TEST_F(Delivery, CommittedStreamsInEveryOutputFormatEqualLmdecode) {
    EXPECT_GT(PlayEveryFormat(DeliveryStreams(false)), 10);
}

TEST_F(Delivery, SamplesCutAnywhereGiveTheSamePictures) {
    const std::string path = StreamPath("m2v_prog_ipb.m2v");
    MediaFile file;
    std::string error;
    ASSERT_TRUE(LoadMediaFile(path, file, error)) << error;
    std::vector<std::vector<PlannedSample>> plans;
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

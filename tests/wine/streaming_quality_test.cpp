// Frame dropping on the renderer's quality messages, sent by the recording
// sink on a script: which pictures go, and that every picture delivered
// after a drop is still the one lmdecode decodes at that index (the
// references stay valid) with its own time stamp.
#include "delivery_check.h"

namespace {

std::string SampleStream() { return std::string(LM_SOURCE_DIR) + "/samples/sample.m2v"; }

// Picture coding types in display order (display index = pictures of the
// earlier GOPs + temporal_reference).
std::vector<int> DisplayTypes(const MediaFile& file) {
    std::vector<int> types(file.pictures, 0);
    for (const CodedPicture& p : CodedPictures(file))
        if (p.display >= 0 && static_cast<size_t>(p.display) < types.size())
            types[p.display] = p.type;
    return types;
}

struct Script {
    const char* name;
    DWORD videoQuality;
    std::vector<std::pair<long, double>> late; // after sample n, Late in frame durations
};

struct Outcome {
    std::vector<size_t> missing; // display indices not delivered
    size_t firstAfterGap = 0;    // display index of the first picture after the first gap
};

Outcome Play(const Script& s, const MediaFile& f, const std::vector<std::vector<uint8_t>>& ref) {
    Outcome out;
    const OutputFormat& format = *FindOutputFormat("yv12");
    const Played run = PlayThroughDecoder(SampleStream(), format, {}, [&](TestGraph& g) {
        EXPECT_HRESULT_SUCCEEDED(g.SetDecoderParameter(kVideoQuality, s.videoQuality));
        for (const auto& step : s.late) {
            Quality q = {Famine, 500, static_cast<REFERENCE_TIME>(step.second * f.frameDuration), 0};
            g.sink->NotifyAfterSample(step.first, q);
        }
    });
    EXPECT_HRESULT_SUCCEEDED(run.connect);
    EXPECT_TRUE(run.ended) << run.samples.size() << " samples";
    std::vector<bool> seen(ref.size(), false);
    size_t previous = 0;
    bool gap = false;
    for (size_t i = 0; i < run.samples.size(); ++i) {
        const RecordedSample& r = run.samples[i];
        const size_t index = static_cast<size_t>(r.start / f.frameDuration);
        EXPECT_LT(index, ref.size());
        if (index >= ref.size())
            break;
        EXPECT_TRUE(r.bytes == ref[index]) << "picture " << index;
        EXPECT_EQ(r.stop - r.start, f.frameDuration);
        const bool afterGap = i > 0 && index != previous + 1;
        EXPECT_EQ(r.discontinuity, i == 0 || afterGap) << "picture " << index;
        if (afterGap && !gap) {
            gap = true;
            out.firstAfterGap = index;
        }
        EXPECT_TRUE(i == 0 || index > previous) << "picture " << index;
        seen[index] = true;
        previous = index;
    }
    for (size_t i = 0; i < seen.size(); ++i)
        if (!seen[i])
            out.missing.push_back(i);
    return out;
}

TEST_F(Delivery, QualityMessagesDropBPicturesThenWholeGopsAndNothingWhenOff) {
    const MediaFile f = [] {
        MediaFile m;
        std::string error;
        EXPECT_TRUE(LoadMediaFile(SampleStream(), m, error)) << error;
        return m;
    }();
    std::vector<std::vector<uint8_t>> ref;
    std::string error;
    ASSERT_TRUE(LmdecodePictures(SampleStream(), *FindOutputFormat("yv12"), false, f.width, f.height,
                                 &ref, &error))
        << error;
    ASSERT_EQ(ref.size(), f.pictures);
    const std::vector<int> types = DisplayTypes(f);

    {
        SCOPED_TRACE("Late 2.5 frames: B pictures only");
        const Outcome o = Play({"b", 0x80000000, {{2, 2.5}}}, f, ref);
        EXPECT_GE(o.missing.size(), 1u);
        EXPECT_LE(o.missing.size(), 3u);
        for (size_t i : o.missing)
            EXPECT_EQ(types[i], 3) << "picture " << i;
    }
    {
        SCOPED_TRACE("Late 9 frames and rising: everything until the next I picture");
        const Outcome o = Play({"all", 0x80000000, {{1, 0.4}, {3, 9.0}}}, f, ref);
        EXPECT_GT(o.missing.size(), 3u);
        bool anchorMissing = false;
        for (size_t i : o.missing)
            anchorMissing |= types[i] != 3;
        EXPECT_TRUE(anchorMissing);
        EXPECT_EQ(types[o.firstAfterGap], 1) << "picture " << o.firstAfterGap;
    }
    {
        SCOPED_TRACE("Late 0.4 frames: nothing");
        EXPECT_TRUE(Play({"none", 0x80000000, {{2, 0.4}}}, f, ref).missing.empty());
    }
    {
        SCOPED_TRACE("frame dropping off: nothing");
        EXPECT_TRUE(Play({"off", 0, {{1, 1.0}, {3, 9.0}}}, f, ref).missing.empty());
    }
}

} // namespace

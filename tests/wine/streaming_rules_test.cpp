// The decoder's streaming rules in a graph: where a stream may start, how
// time stamps follow restarts, end of stream, flushes and seeks, format
// changes from either side, and what it does with a frame rate missing from
// the type, a picture it cannot decode and a picture size that changes.
#include <cstdio>

#include "DecodeContext.h"
#include "delivery_check.h"

namespace {

std::vector<std::vector<uint8_t>> Reference(const std::string& path, const OutputFormat& format, const MediaFile& f) {
    std::vector<std::vector<uint8_t>> ref;
    std::string error;
    EXPECT_TRUE(LmdecodePictures(path, format, format.rgb, f.width, f.height, &ref, &error)) << error;
    return ref;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

MediaFile Load(const std::string& path) {
    MediaFile f;
    std::string error;
    EXPECT_TRUE(LoadMediaFile(path, f, error)) << path << ": " << error;
    return f;
}

const OutputFormat& Yuy2() { return *FindOutputFormat("yuy2"); }

// The pictures delivered from sample `first` on are ref[refFirst ...] with
// time stamps (timeFirst + j) x duration; the first carries the discontinuity.
void ExpectRun(const Played& run, size_t first, const std::vector<std::vector<uint8_t>>& ref, size_t refFirst,
               int64_t timeFirst, int64_t duration) {
    ASSERT_TRUE(run.ended);
    ASSERT_GT(run.samples.size(), first);
    ASSERT_EQ(run.samples.size() - first, ref.size() - refFirst);
    for (size_t j = 0; first + j < run.samples.size(); ++j) {
        const RecordedSample& s = run.samples[first + j];
        EXPECT_TRUE(s.bytes == ref[refFirst + j]) << "sample " << first + j;
        EXPECT_EQ(s.start, (timeFirst + static_cast<int64_t>(j)) * duration) << "sample " << first + j;
        EXPECT_EQ(s.discontinuity, j == 0) << "sample " << first + j;
        EXPECT_EQ((s.bufferFlags & AM_GBF_PREVFRAMESKIPPED) != 0, j == 0) << "sample " << first + j;
    }
}

TEST_F(Delivery, RestartBeforeOpenGopDropsItsLeadingBPictures) {
    // Joined at the second GOP (I B B P in coded order): the I picture is
    // decoded without output, both B pictures are dropped, and the P picture
    // delivers the I picture at 2 x frame duration.
    const std::string path = StreamPath("m1v_ipb_cif.m1v");
    const MediaFile f = Load(path);
    const std::vector<CodedPicture> coded = CodedPictures(f);
    ASSERT_GE(f.restarts.size(), 2u);
    const RestartPoint r = f.restarts[1];
    ASSERT_EQ(coded[r.picturesBefore].type, 1);
    ASSERT_EQ(coded[r.picturesBefore + 1].type, 3);
    ASSERT_EQ(coded[r.picturesBefore + 2].type, 3);
    ASSERT_EQ(coded[r.picturesBefore + 3].type, 2);
    const auto ref = Reference(path, Yuy2(), f);
    const Played run = PlayThroughDecoder(path, Yuy2(), CutBySizes(f, kVaryingSampleSizes, r.offset));
    ExpectRun(run, 0, ref, coded[r.picturesBefore].display, 2, f.frameDuration);
}

TEST_F(Delivery, LeadingPAndBPicturesAreDroppedAndAdvanceTheIndex) {
    // Joined at the first P picture: P, B, B go (index 0 ... 2), the next
    // GOP's I is decoded (3), its two B pictures go (4, 5), and the I
    // picture comes out at 5 x frame duration.
    const std::string path = StreamPath("m2v_prog_ipb.m2v");
    const MediaFile f = Load(path);
    const std::vector<CodedPicture> coded = CodedPictures(f);
    ASSERT_EQ(coded[1].type, 2);
    const size_t nextI = f.restarts[1].picturesBefore;
    const auto ref = Reference(path, Yuy2(), f);
    const Played run = PlayThroughDecoder(path, Yuy2(), CutBySizes(f, kVaryingSampleSizes, coded[1].offset));
    ExpectRun(run, 0, ref, coded[nextI].display, static_cast<int64_t>(nextI - 1) + 2, f.frameDuration);
}

TEST_F(Delivery, TimeStampedDiscontinuityRestartsAtItsTime) {
    // I P I P at 25 frames per second, first sample at 4 s.
    const std::string path = StreamPath("m2v_dc8.m2v");
    const MediaFile f = Load(path);
    ASSERT_EQ(f.frameDuration, 400000);
    std::vector<PlannedSample> plan = CutBySizes(f, kVaryingSampleSizes);
    plan[0].start = 40000000;
    plan[0].stop = 40400000;
    const Played run = PlayThroughDecoder(path, Yuy2(), plan);
    ExpectRun(run, 0, Reference(path, Yuy2(), f), 0, 100, f.frameDuration);
}

TEST_F(Delivery, EachPrerollSampleHoldsBackOnePicture) {
    // Three preroll samples: the first three pictures are decoded and not
    // delivered; the rest keep their time stamps.
    const std::string path = StreamPath("m2v_prog_ipb.m2v");
    const MediaFile f = Load(path);
    std::vector<PlannedSample> plan = CutBySizes(f, kVaryingSampleSizes);
    for (int i = 0; i < 3; ++i)
        plan[i].preroll = true;
    const Played run = PlayThroughDecoder(path, Yuy2(), plan);
    ExpectRun(run, 0, Reference(path, Yuy2(), f), 3, 3, f.frameDuration);
}

TEST_F(Delivery, EndOfStreamDeliversTheLastAnchorAndNoFlushPicture) {
    const std::string path = StreamPath("m2v_prog_ipb.m2v");
    const MediaFile f = Load(path);
    const auto ref = Reference(path, Yuy2(), f);
    ASSERT_EQ(ref.size(), f.pictures);
    const Played run = PlayThroughDecoder(path, Yuy2());
    ExpectRun(run, 0, ref, 0, 0, f.frameDuration);
    // No picture of black (Y 16, Cb Cr 128) went out.
    for (const RecordedSample& s : run.samples) {
        size_t black = 0;
        for (size_t i = 0; i + 1 < s.bytes.size(); i += 2)
            black += s.bytes[i] == 16 && s.bytes[i + 1] == 128;
        EXPECT_LT(black, s.bytes.size() / 4);
    }
}

TEST_F(Delivery, EndOfStreamBeforeAnySequenceHeaderDeliversOnlyTheEnd) {
    const std::string path = StreamPath("m2v_prog_ipb.m2v");
    const MediaFile f = Load(path);
    PlannedSample slices; // slice data of the first picture: no sequence header
    slices.offset = 200;
    slices.length = 500;
    slices.sync = slices.discontinuity = slices.timed = true;
    const Played run = PlayThroughDecoder(path, Yuy2(), {slices});
    EXPECT_TRUE(run.ended);
    EXPECT_TRUE(run.samples.empty());
}

TEST_F(Delivery, SeekAndSourceFlushRestartAtAnIPicture) {
    const std::string path = StreamPath("m2v_prog_ipb.m2v");
    const MediaFile f = Load(path);
    const auto ref = Reference(path, Yuy2(), f);
    const std::vector<CodedPicture> coded = CodedPictures(f);
    // Picture 6 lies in the GOP that starts with coded picture 4 (I B B P):
    // the restart is stamped 4 x duration, the B pictures go, the I picture
    // (display 6) comes out first.
    const RestartPoint r = RestartBefore(f, 6);
    const size_t display = coded[r.picturesBefore].display;
    for (bool throughGraph : {true, false}) {
        SCOPED_TRACE(throughGraph ? "IMediaSeeking of the graph" : "flush from the source");
        size_t before = 0;
        const Played run = PlayThroughDecoder(path, Yuy2(), {}, nullptr, [&](TestGraph& g) {
            ASSERT_TRUE(g.sink->WaitForEndOfStream(30000));
            before = g.sink->SampleCount();
            if (throughGraph) {
                IMediaSeeking* seeking = nullptr;
                ASSERT_HRESULT_SUCCEEDED(
                    g.graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
                LONGLONG at = 6 * f.frameDuration;
                EXPECT_HRESULT_SUCCEEDED(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                                                               AM_SEEKING_NoPositioning));
                seeking->Release();
            } else {
                EXPECT_HRESULT_SUCCEEDED(g.source->SeekToPicture(6));
            }
        });
        EXPECT_EQ(before, ref.size());
        ExpectRun(run, before, ref, display, static_cast<int64_t>(display), f.frameDuration);
    }
}

TEST_F(Delivery, DownstreamFormatChangeToAWiderStrideIsFilledFromThatSample) {
    const std::string path = StreamPath("m2v_prog_ipb.m2v");
    const MediaFile f = Load(path);
    const auto ref = Reference(path, Yuy2(), f);
    CMediaType wide;
    wide.SetType(&MEDIATYPE_Video);
    wide.SetSubtype(&MEDIASUBTYPE_YUY2);
    wide.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(wide.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    SetRect(&vih->rcSource, 0, 0, 176, 144);
    SetRect(&vih->rcTarget, 0, 0, 176, 144);
    vih->AvgTimePerFrame = 400000;
    vih->bmiHeader = {sizeof(BITMAPINFOHEADER), 256, 144, 1, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), 256 * 144 * 2, 0, 0, 0, 0};
    wide.SetSampleSize(256 * 144 * 2);
    const Played run = PlayThroughDecoder(path, Yuy2(), {}, [&](TestGraph& g) {
        g.sink->SetMinimumBufferSize(256 * 144 * 2);
        g.sink->AttachTypeToBuffer(3, wide);
    });
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.samples.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        const RecordedSample& s = run.samples[i];
        if (i < 3) {
            EXPECT_EQ(s.bytes, ref[i]) << "sample " << i;
            continue;
        }
        ASSERT_EQ(s.bytes.size(), 256u * 144 * 2) << "sample " << i;
        for (int y = 0; y < 144; ++y)
            ASSERT_EQ(0, memcmp(&s.bytes[y * 512], &ref[i][y * 352], 352)) << "sample " << i << " row " << y;
    }
}

TEST_F(Delivery, PicturesAbove768x576AreRefusedWhenStreamingStarts) {
    TestGraph g;
    ASSERT_HRESULT_SUCCEEDED(g.Create(LM_BINARY_DIR, true));
    ASSERT_HRESULT_SUCCEEDED(g.source->LoadFile(StreamPath("m2v_prog_ipb.m2v")));
    g.source->SetTypeSize(1920, 1088);
    ASSERT_HRESULT_SUCCEEDED(g.Connect()); // the size is not a connection matter
    EXPECT_TRUE(FAILED(g.control->Pause()));
}

TEST_F(Delivery, WithoutAFrameDurationInTheTypeTheStreamsFrameRateStamps) {
    // AvgTimePerFrame 0: the duration of the frame rate code (and extension).
    for (const char* name : {"m2v_prog_ipb.m2v", "m2v_tff_2997.m2v", "m2v_lowdelay_50.m2v"}) {
        SCOPED_TRACE(name);
        const std::string path = StreamPath(name);
        const MediaFile f = Load(path);
        SequenceInfo info = {};
        ASSERT_TRUE(ParseSequenceInfo(f.sequenceHeader.data(), f.sequenceHeader.data() + f.sequenceHeader.size(), info));
        const int64_t duration = FrameDurationFromSequence(info);
        ASSERT_EQ(duration, f.frameDuration); // 400000, 333667, 200000
        std::vector<PlannedSample> plan = CutBySizes(f, kVaryingSampleSizes);
        plan[0].start = 100 * duration; // a time-stamped start needs the duration too
        const Played run = PlayThroughDecoder(path, Yuy2(), plan, [](TestGraph& g) { g.source->SetTypeFrameDuration(0); });
        ExpectRun(run, 0, Reference(path, Yuy2(), f), 0, 100, duration);
    }
}

TEST_F(Delivery, APictureThatFailsToDecodeIsNotDelivered) {
    // I P P P P P P P; the slices of the fourth picture are overwritten
    // with bytes no slice can hold.
    const MediaFile f = Load(StreamPath("m2v_lowdelay_50.m2v"));
    const std::vector<CodedPicture> coded = CodedPictures(f);
    ASSERT_GE(coded.size(), 6u);
    std::vector<uint8_t> damaged = f.bytes;
    for (uint32_t i = coded[3].offset + 16; i + 8 < coded[4].offset; ++i)
        damaged[i] = 0xFF;
    const std::string path = std::string(LM_BINARY_DIR) + "/rules_damaged.m2v";
    ASSERT_TRUE(WriteFileBytes(path, damaged));
    const MediaFile d = Load(path);
    const auto ref = Reference(path, Yuy2(), d);
    const Played run = PlayThroughDecoder(path, Yuy2());
    DeleteFileA(path.c_str());
    ASSERT_TRUE(run.ended);
    ASSERT_LT(run.samples.size(), f.pictures); // something was not delivered
    ASSERT_EQ(run.samples.size(), ref.size());
    int gaps = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const RecordedSample& s = run.samples[i];
        EXPECT_EQ(s.bytes, ref[i]) << "sample " << i;
        const int64_t slot = s.start / f.frameDuration;
        const int64_t previous = i ? run.samples[i - 1].start / f.frameDuration : -1;
        const bool afterGap = slot != previous + 1; // the missing picture keeps its place
        gaps += afterGap;
        EXPECT_EQ(s.discontinuity, afterGap || i == 0) << "sample " << i;
        EXPECT_EQ((s.bufferFlags & AM_GBF_PREVFRAMESKIPPED) != 0, afterGap || i == 0) << "sample " << i;
    }
    EXPECT_GE(gaps, 1);
}

struct SizeChangeCase {
    const char* name;
    std::vector<const char*> parts; // streams laid end to end
    bool accept;
    long queryAccepts;
};

TEST_F(Delivery, APictureSizeChangeIsOfferedDownstreamAndNeverOverflows) {
    const SizeChangeCase cases[] = {
        {"smaller, accepted", {"m2v_prog_ipb.m2v", "m2v_prog_24_square.m2v"}, true, 1},
        {"smaller, refused, and back",
         {"m2v_prog_ipb.m2v", "m2v_prog_24_square.m2v", "m2v_prog_ipb.m2v"}, false, 1},
        {"larger, accepted", {"m2v_prog_24_square.m2v", "m2v_prog_ipb.m2v"}, true, 1},
        {"larger, refused", {"m2v_prog_24_square.m2v", "m2v_prog_ipb.m2v"}, false, 1},
    };
    for (const SizeChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> joined;
        std::vector<std::vector<std::vector<uint8_t>>> refs;
        std::vector<MediaFile> files;
        for (const char* part : c.parts) {
            const std::string path = StreamPath(part);
            files.push_back(Load(path));
            joined.insert(joined.end(), files.back().bytes.begin(), files.back().bytes.end());
            refs.push_back(Reference(path, Yuy2(), files.back()));
        }
        const std::string path = std::string(LM_BINARY_DIR) + "/rules_sizes.m2v";
        ASSERT_TRUE(WriteFileBytes(path, joined));
        long queries = 0;
        const Played run = PlayThroughDecoder(path, Yuy2(), {}, [&](TestGraph& g) {
            g.sink->SetAcceptSizeChanges(c.accept);
        }, [&](TestGraph& g) {
            g.sink->WaitForEndOfStream(60000);
            queries = g.sink->QueryAcceptCount();
        });
        DeleteFileA(path.c_str());
        ASSERT_TRUE(run.ended);
        // The pictures of the parts that are delivered, each at its own size:
        // the last anchor of a part, which the next part's first picture
        // releases, too.
        std::vector<const std::vector<uint8_t>*> expected;
        std::vector<uint32_t> widths;
        for (size_t p = 0; p < c.parts.size(); ++p) {
            if (!c.accept && files[p].width != files[0].width)
                continue;
            for (const std::vector<uint8_t>& ref : refs[p]) {
                expected.push_back(&ref);
                widths.push_back(files[p].width);
            }
        }
        ASSERT_EQ(run.samples.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const RecordedSample& s = run.samples[i];
            LONG w, h, stride;
            PictureSize(s.type, &w, &h, &stride);
            EXPECT_EQ(s.bytes.size(), static_cast<size_t>(w) * h * 2) << "sample " << i;
            EXPECT_TRUE(s.bytes == *expected[i]) << "sample " << i << ": " << s.bytes.size() << " bytes";
            EXPECT_EQ(static_cast<uint32_t>(w), widths[i]) << "sample " << i;
            // The new type rides on the first sample of the new size.
            const bool changed = i > 0 && widths[i - 1] != widths[i];
            EXPECT_EQ(s.typeAttached, changed && c.accept) << "sample " << i;
        }
        EXPECT_EQ(queries, c.queryAccepts);
    }
}

} // namespace

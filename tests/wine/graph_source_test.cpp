// The graph test source and recording sink on their own: what the source
// pushes (bytes, cuts, flags, types) arrives unchanged at the sink, and
// seeking through the graph restarts at a group of pictures.
#include <gtest/gtest.h>


#include "graph_fixture.h"

namespace {

class Com : public testing::Test {
protected:
    // A fatal assertion here keeps the test body from running without COM.
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    void TearDown() override { CoUninitialize(); }
};

// Puts the samples' bytes together in order of arrival, so that a comparison with the file doesn't
// depend on where the source cut the stream.
std::vector<uint8_t> Joined(const std::vector<RecordedSample>& samples) {
    std::vector<uint8_t> all;
    for (const RecordedSample& s : samples)
        all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

TEST_F(Com, ElementaryStreamArrivesWholeInVaryingCutsWithItsSequenceHeader) {
    TestGraph g;
    ASSERT_HRESULT_SUCCEEDED(g.Create());
    ASSERT_HRESULT_SUCCEEDED(g.source->LoadFile(StreamPath("m2v_prog_ipb.m2v")));
    ASSERT_HRESULT_SUCCEEDED(g.Connect());
    ASSERT_TRUE(g.RunToEnd());
    const std::vector<RecordedSample> got = g.sink->Samples();
    ASSERT_FALSE(got.empty());
    // Equality with the whole file shows that no byte was lost, repeated or reordered between the
    // cuts.
    EXPECT_EQ(Joined(got), g.source->File().bytes);
    // The default plan begins with cuts of 4096 bytes and 1 byte, which follow no picture
    // boundaries.
    EXPECT_EQ(got[0].bytes.size(), 4096u);
    EXPECT_EQ(got[1].bytes.size(), 1u);
    EXPECT_TRUE(got[0].sync && got[0].discontinuity);
    EXPECT_EQ(got[0].timeResult, S_OK);
    EXPECT_EQ(got[0].start, 0);
    // One picture lasts 400000 units of 100 ns, that is 40 ms or 25 pictures a second.
    EXPECT_EQ(got[0].stop, 400000);
    EXPECT_FALSE(got[1].sync || got[1].discontinuity);
    // A sample without a time makes GetTime fail, so only its result is checked, not the start
    // value.
    EXPECT_NE(got[1].timeResult, S_OK);

    const CMediaType& mt = got[0].type;
    ASSERT_TRUE(IsEqualGUID(*mt.Subtype(), MEDIASUBTYPE_MPEG2_VIDEO));
    ASSERT_TRUE(IsEqualGUID(*mt.FormatType(), FORMAT_MPEG2Video));
    const MPEG2VIDEOINFO* info = reinterpret_cast<const MPEG2VIDEOINFO*>(mt.Format());
    EXPECT_EQ(info->hdr.bmiHeader.biWidth, 176);
    EXPECT_EQ(info->hdr.bmiHeader.biHeight, 144);
    EXPECT_EQ(info->hdr.AvgTimePerFrame, 400000);
    ASSERT_EQ(info->cbSequenceHeader, g.source->File().sequenceHeader.size());
    // The sequence header in the format block must equal the first bytes of the stream; its length
    // was asserted above, so the comparison covers all of it.
    EXPECT_EQ(0, memcmp(info->dwSequenceHeader, g.source->File().bytes.data(), info->cbSequenceHeader));
    EXPECT_EQ(g.sink->EndOfStreamCount(), 1);
}

TEST_F(Com, AviChunksGoOutWithKeyFramesAsSyncPointsAndTheirTimes) {
    for (const char* name : {"avi_qm2v_ipb.avi", "avi_pim2_2997.avi"}) {
        SCOPED_TRACE(name);
        TestGraph g;
        ASSERT_HRESULT_SUCCEEDED(g.Create());
        ASSERT_HRESULT_SUCCEEDED(g.source->LoadFile(StreamPath(name)));
        ASSERT_HRESULT_SUCCEEDED(g.Connect());
        ASSERT_TRUE(g.RunToEnd());
        const MediaFile& file = g.source->File();
        const std::vector<RecordedSample> got = g.sink->Samples();
        // One sample per chunk is asserted first, because the loop uses the same index for both
        // lists.
        ASSERT_EQ(got.size(), file.chunks.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].sync, file.chunks[i].key);
            // The time follows from the chunk's index alone: at 400000 per frame, chunk 3 would
            // start at 1200000.
            EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * file.frameDuration);
            EXPECT_EQ(0, memcmp(got[i].bytes.data(), &file.bytes[file.chunks[i].offset], file.chunks[i].length));
        }
        EXPECT_TRUE(got[0].sync && got[0].discontinuity);
        const CMediaType& mt = got[0].type;
        EXPECT_TRUE(IsEqualGUID(*mt.FormatType(), FORMAT_VideoInfo));
        // A subtype made from a FOURCC holds the code in Data1, so it has to agree with
        // biCompression below.
        EXPECT_EQ(mt.Subtype()->Data1, file.fourcc);
        const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
        EXPECT_EQ(vih->bmiHeader.biCompression, file.fourcc);
        EXPECT_EQ(static_cast<DWORD>(vih->bmiHeader.biWidth), file.width);
    }
}

TEST_F(Com, SeekingTheGraphFlushesAndRestartsAtTheGroupOfPictures) {
    TestGraph g;
    ASSERT_HRESULT_SUCCEEDED(g.Create());
    ASSERT_HRESULT_SUCCEEDED(g.source->LoadFile(StreamPath("m2v_prog_ipb.m2v")));
    ASSERT_HRESULT_SUCCEEDED(g.Connect());
    ASSERT_TRUE(g.RunToEnd());
    // Drops the first run's samples, so that everything recorded from here on comes from the seek.
    g.sink->Clear();
    IMediaSeeking* seeking = nullptr;
    ASSERT_HRESULT_SUCCEEDED(g.graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
    LONGLONG duration = 0;
    EXPECT_HRESULT_SUCCEEDED(seeking->GetDuration(&duration));
    EXPECT_EQ(duration, 10 * 400000);
    // Picture 6 lies in the GOP that starts with picture 4 (GOP size 5 ... 4, 7 here).
    const RestartPoint r = RestartBefore(g.source->File(), 6);
    LONGLONG at = 6 * 400000;
    // The graph has played to its end but was not stopped, so the seek alone sets the source going
    // again; there is no second Run before the wait.
    EXPECT_HRESULT_SUCCEEDED(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                                                   AM_SEEKING_NoPositioning));
    seeking->Release();
    ASSERT_TRUE(g.sink->WaitForEndOfStream(30000));
    const std::vector<RecordedSample> got = g.sink->Samples();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].sync && got[0].discontinuity);
    // The first sample carries the time of the restart point, not the 2400000 asked for: with 4
    // pictures before it, that is 1600000.
    EXPECT_EQ(got[0].start, static_cast<REFERENCE_TIME>(r.picturesBefore) * 400000);
    const std::vector<uint8_t>& bytes = g.source->File().bytes;
    // The restart sends everything from the restart's offset to the end of the file. Bytes left
    // over from before the flush would show up here as extra data.
    EXPECT_EQ(Joined(got), std::vector<uint8_t>(bytes.begin() + r.offset, bytes.end()));
}

} // namespace

#include "DecodeContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "stream_data.h"
#include "xlib.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kDuration = 400000; // 25 frames per second
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

struct Library : ::testing::Environment {
    void SetUp() override { ASSERT_EQ(CxLibraryStart(), 0u); }
    void TearDown() override { CxLibraryStop(); }
};
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new Library);

VideoBitmapHeader Header(int32_t width, int32_t height, DWORD compression, WORD bits) {
    VideoBitmapHeader h{};
    h.bmi = TestBitmapHeader(width, height, compression, bits);
    return h;
}

struct Delivery {
    int64_t timeStamp;
    bool discontinuity;
    bool written;
    Bytes picture;
};

// The filter's streaming loop over a decode context, delivering YUY2
// pictures into buffers of the connected size.
class Player {
public:
    explicit Player(uint32_t quality = 0x80000000u, int64_t duration = kDuration)
        : context(65536, duration, quality) {}

    void Begin(int32_t width, int32_t height) {
        const VideoBitmapHeader in = Header(width, height, MAKEFOURCC('M', 'P', 'G', '2'), 0);
        const VideoBitmapHeader out = Header(width, height, kYuy2, 16);
        ASSERT_EQ(context.Begin(in, out), S_OK);
        ASSERT_EQ(context.Configure(in, out, RECT{0, 0, width, height}), S_OK);
        bufferBytes = size_t(width) * height * 2;
    }

    void Feed(const uint8_t* data, size_t length, size_t piece = 777) {
        for (size_t at = 0; at < length;) {
            const uint32_t n = uint32_t(std::min(piece, length - at));
            if (!peeked) {
                context.PeekSequenceHeader(data + at, n, &info);
                peeked = true;
            }
            for (uint32_t done = 0; done < n;) {
                const uint32_t taken = context.Append(data + at + done, n - done);
                ASSERT_GT(taken, 0u);
                done += taken;
                Process();
            }
            at += n;
        }
    }
    void Feed(const Bytes& s, size_t from = 0) { Feed(s.data() + from, s.size() - from); }

    void Process() {
        uint32_t type;
        int64_t timeStamp;
        bool held, discontinuity;
        while (context.NextPicture(&type, &timeStamp, &held, &discontinuity)) {
            selected.push_back(type);
            if (held) {
                context.DecodeNext(nullptr);
                continue;
            }
            if (discontinuity)
                pendingDiscontinuity = true;
            context.DecodeNext(nullptr);
            Bytes buffer(bufferBytes, 0xEE);
            const bool written = context.DecodeNext(buffer.data()) == S_OK;
            delivered.push_back({timeStamp, pendingDiscontinuity, written, buffer});
            pendingDiscontinuity = false;
            if (onDelivery)
                onDelivery(context, delivered.size());
        }
    }

    void EndOfStream() {
        uint32_t w = info.width, h = info.height, c = info.chromaFormat;
        context.SequenceInForce(&w, &h, &c);
        const uint8_t* flush;
        uint32_t length;
        context.MakeFlushPicture(w, h, c, &flush, &length);
        Feed(flush, length);
        context.SetEndOfStream();
        Process();
        context.RestartAt(0);
    }

    DecodeContext context;
    SequenceInfo info{};
    bool peeked = false;
    bool pendingDiscontinuity = false;
    size_t bufferBytes = 0;
    std::vector<uint32_t> selected;
    std::vector<Delivery> delivered;
    std::function<void(DecodeContext&, size_t)> onDelivery;
};

Quality Late(double frames) {
    return Quality{Famine, 1000, int64_t(frames * kDuration), 0};
}

// Whole-stream decode with nothing dropped: the picture of each time stamp.
std::map<int64_t, Bytes> Undisturbed(const Bytes& s, int32_t w, int32_t h) {
    Player p;
    p.Begin(w, h);
    p.Feed(s);
    p.EndOfStream();
    std::map<int64_t, Bytes> pictures;
    for (const Delivery& d : p.delivered)
        pictures[d.timeStamp] = d.picture;
    return pictures;
}

#if defined(_WIN32) && defined(__i386__)
// Calls fn(arg) with the stack 4 bytes off the 16-byte alignment that GCC
// keeps by default, as a 32-bit Windows caller may (it guarantees 4 bytes).
extern "C" void LmCallOffAlignment(void (*fn)(void*), void* arg);
asm(".text\n"
    ".globl _LmCallOffAlignment\n"
    "_LmCallOffAlignment:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    movl 8(%ebp), %eax\n"
    "    movl 12(%ebp), %ecx\n"
    "    andl $-16, %esp\n"
    "    subl $8, %esp\n"
    "    pushl %ecx\n" // esp is 4 mod 16 at the call, 0 at the entry
    "    call *%eax\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");

// The Windows build realigns the stack wherever code keeps 16-byte (SSE2)
// or 32-byte values on it: an aligned local of a function called from such
// a caller is aligned, and a decode from it delivers what a decode from an
// aligned stack delivers.
TEST(DecodeContext, DecodesFromACallerWithFourByteStackAlignment) {
    struct Run {
        const Bytes* stream;
        int32_t width, height;
        std::map<int64_t, Bytes> pictures;
        uintptr_t localOffset; // of a 16-byte aligned local, mod 16
    };
    const struct {
        const char* name;
        int32_t width, height;
    } streams[] = {{"m2v_prog_ipb.m2v", 176, 144}, {"m2v_422_interlaced.m2v", 176, 144}};
    for (const auto& c : streams) {
        const Bytes s = ReadTestStream(c.name);
        ASSERT_FALSE(s.empty()) << c.name;
        Run run{&s, c.width, c.height, {}, 1};
        LmCallOffAlignment(
            [](void* arg) {
                Run& r = *static_cast<Run*>(arg);
                alignas(16) uint8_t local[16] = {};
                uint8_t* volatile seen = local; // keeps the compiler from assuming
                r.localOffset = reinterpret_cast<uintptr_t>(seen) % 16;
                r.pictures = Undisturbed(*r.stream, r.width, r.height);
            },
            &run);
        EXPECT_EQ(run.localOffset, 0u) << c.name;
        EXPECT_FALSE(run.pictures.empty()) << c.name;
        EXPECT_TRUE(run.pictures == Undisturbed(s, c.width, c.height)) << c.name;
    }
}
#endif

TEST(DecodeContext, StartAtIBBPDropsLeadingBAndStampsTheIPictureLate) {
    // From the second GOP: sequence header, GOP, I, B, B, P.
    const Bytes s = ReadTestStream("m1v_ipb_cif.m1v");
    ASSERT_FALSE(s.empty());
    const size_t second = NthStartCode(s, 0xB3, 1);
    ASSERT_LT(second, s.size());
    Player p;
    p.Begin(352, 288);
    p.context.RestartAt(0);
    p.Feed(s, second);
    p.EndOfStream(); // completes the P picture's unit
    EXPECT_EQ(p.selected[0], 1u);
    EXPECT_EQ(p.selected[1], 2u); // both B pictures were dropped
    EXPECT_EQ(p.delivered[0].timeStamp, 2 * kDuration);
    EXPECT_TRUE(p.delivered[0].discontinuity);
    EXPECT_TRUE(p.delivered[0].written);
    EXPECT_EQ(p.context.GetCounters().dropped, 2u);
}

// A lost P picture header joins the P picture's slices to the I picture's
// unit: the B pictures that follow are shown after the I picture, have it to
// predict from and are decoded, not taken for leading B pictures.
TEST(DecodeContext, BPicturesAfterALostAnchorHeaderAreDecoded) {
    Bytes s = ReadTestStream("m1v_ipb_cif.m1v"); // S G I0 P3 B1 B2 S G I2 B0 B1 P3
    const size_t p0 = NthPicture(s, 2, 0);
    ASSERT_LT(p0, s.size());
    s.erase(s.begin() + long(p0), s.begin() + long(p0) + 4);
    Player p;
    p.Begin(352, 288);
    p.Feed(s);
    p.EndOfStream();
    ASSERT_GE(p.selected.size(), 7u);
    const std::vector<uint32_t> types(p.selected.begin(), p.selected.begin() + 7);
    EXPECT_EQ(types, (std::vector<uint32_t>{1, 3, 3, 1, 3, 3, 2}));
    EXPECT_EQ(p.context.GetCounters().dropped, 0u);
    for (const Delivery& d : p.delivered)
        EXPECT_TRUE(d.written);
}

TEST(DecodeContext, LeadingPAndBPicturesAreDroppedWhileTheIndexAdvances) {
    // m2v_prog_ipb: S G I P B B S G I B B ...; start at the P picture.
    const Bytes s = ReadTestStream("m2v_prog_ipb.m2v");
    const size_t p0 = NthPicture(s, 2, 0);
    ASSERT_LT(p0, s.size());
    Player p;
    p.Begin(176, 144);
    p.Feed(s, p0);
    // P, B, B dropped (index -1 -> 2), I held at 2, its B B dropped (-> 5),
    // the next I delivers the first one at 5.
    ASSERT_FALSE(p.delivered.empty());
    EXPECT_EQ(p.selected[0], 1u);
    EXPECT_EQ(p.delivered[0].timeStamp, 5 * kDuration);
    EXPECT_TRUE(p.delivered[0].discontinuity);
}

TEST(DecodeContext, QualityMessagesDropWholePicturesAndKeepReferencesValid) {
    const Bytes s = ReadTestStream("m2v_fastmotion_60.m2v"); // S G I P B B P B B P B B P B
    const std::map<int64_t, Bytes> reference = Undisturbed(s, 176, 144);
    ASSERT_GT(reference.size(), 8u);
    struct Case {
        uint32_t quality;
        double late;
        size_t after; // deliveries before the message
        uint32_t dropped;
        bool onlyB;
    };
    const Case cases[] = {
        {0x80000000u, 2.5, 1, 3, true}, // skip count 3, B pictures only
        {0x80000000u, 9.0, 1, 0, false}, // skip count 9, rising: everything to the next I
        {0x80000000u, 0.4, 1, 0, true},  // within half a frame: nothing
        {0x00000000u, 9.0, 1, 0, true},  // dropping off: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.late);
        SCOPED_TRACE(c.quality);
        Player p(c.quality, kDuration);
        p.Begin(176, 144);
        p.onDelivery = [&](DecodeContext& context, size_t n) {
            if (n == c.after)
                context.AlterQuality(Late(c.late));
        };
        p.Feed(s);
        p.EndOfStream();
        const uint32_t dropped = p.context.GetCounters().dropped;
        if (c.quality & 0x80000000u && c.late > 8) {
            EXPECT_GE(dropped, 9u); // the skip count, then the wait for an I picture
        } else {
            EXPECT_EQ(dropped, c.dropped);
        }
        // Resuming after an anchor was dropped holds one decode back.
        const size_t held = c.quality & 0x80000000u && c.late > 8 ? 1 : 0;
        EXPECT_EQ(p.delivered.size() + dropped + held, reference.size());
        // Every delivered picture is the undisturbed decode's picture of
        // its time stamp: the drops kept the references valid.
        for (const Delivery& d : p.delivered) {
            ASSERT_TRUE(reference.count(d.timeStamp)) << d.timeStamp;
            EXPECT_TRUE(d.picture == reference.at(d.timeStamp)) << d.timeStamp;
        }
    }
}

// A frame coded as two field pictures is one unit: time stamps count frames,
// and a dropped B frame takes both its fields with it.
TEST(DecodeContext, FieldPairsCountAsOneFrame) {
    // Seven frames, I P B B P B B, each two fields (176x144, top first).
    const Bytes s = ReadTestStream("../../fuzz/corpus/fields/tff420.m2v");
    ASSERT_FALSE(s.empty());
    const std::map<int64_t, Bytes> reference = Undisturbed(s, 176, 144);
    ASSERT_EQ(reference.size(), 7u);
    EXPECT_EQ(reference.rbegin()->first, 6 * kDuration);
    Player p;
    p.Begin(176, 144);
    p.onDelivery = [](DecodeContext& context, size_t n) {
        if (n == 1)
            context.AlterQuality(Late(2.5)); // three B frames
    };
    p.Feed(s);
    p.EndOfStream();
    EXPECT_EQ(p.context.GetCounters().dropped, 3u);
    EXPECT_EQ(p.delivered.size(), 4u);
    for (const Delivery& d : p.delivered)
        EXPECT_TRUE(d.picture == reference.at(d.timeStamp)) << d.timeStamp;
}

TEST(DecodeContext, SkipAllResumesAtTheNextIPicture) {
    // Two copies of I P B B | I B B | I B B, 20 pictures.
    Bytes s = ReadTestStream("m2v_prog_ipb.m2v");
    s.insert(s.end(), s.begin(), s.end());
    const std::map<int64_t, Bytes> reference = Undisturbed(s, 176, 144);
    ASSERT_EQ(reference.size(), 20u);
    Player p;
    p.Begin(176, 144);
    p.onDelivery = [](DecodeContext& context, size_t n) {
        if (n == 1)
            context.AlterQuality(Late(9)); // previous Late 0: rising
    };
    p.Feed(s);
    p.EndOfStream();
    // Nine units dropped after the first delivery, then everything up to
    // the next I picture, whose decode is held: it would release the
    // anchor decoded before the drops, long after its time.
    ASSERT_GE(p.delivered.size(), 3u);
    EXPECT_EQ(p.delivered[0].timeStamp, 0);
    EXPECT_TRUE(p.delivered[1].discontinuity);
    EXPECT_GE(p.delivered[1].timeStamp, 10 * kDuration);
    EXPECT_EQ(p.delivered.size() + p.context.GetCounters().dropped + 1, reference.size());
    for (const Delivery& d : p.delivered)
        EXPECT_TRUE(d.picture == reference.at(d.timeStamp)) << d.timeStamp;
}

TEST(DecodeContext, QualityMessagesFromTheRenderersThreadInterleaveSafely) {
    Bytes s = ReadTestStream("m2v_prog_ipb.m2v");
    for (int i = 0; i < 3; ++i)
        s.insert(s.end(), s.begin(), s.begin() + ptrdiff_t(s.size() / (i + 1)));
    const std::map<int64_t, Bytes> reference = Undisturbed(s, 176, 144);
    Player p;
    p.Begin(176, 144);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        const double lateness[] = {0.4, 2.5, 9, 12, 0, 3.5};
        for (size_t i = 0; !done; ++i) {
            p.context.AlterQuality(Late(lateness[i % 6]));
            std::this_thread::yield();
        }
    });
    p.Feed(s);
    p.EndOfStream();
    done = true;
    renderer.join();
    ASSERT_FALSE(p.delivered.empty());
    int64_t last = -1;
    for (const Delivery& d : p.delivered) {
        EXPECT_GT(d.timeStamp, last);
        last = d.timeStamp;
        ASSERT_TRUE(reference.count(d.timeStamp)) << d.timeStamp;
        EXPECT_TRUE(d.picture == reference.at(d.timeStamp)) << d.timeStamp;
    }
}

TEST(DecodeContext, EndOfStreamDeliversTheLastAnchorNotTheFlushPicture) {
    const Bytes s = ReadTestStream("m2v_prog_ipb.m2v");
    Player p;
    p.Begin(176, 144);
    p.Feed(s);
    const size_t before = p.delivered.size();
    p.EndOfStream();
    ASSERT_EQ(p.delivered.size(), 10u); // every picture of the stream, once
    EXPECT_EQ(before, 8u); // the last unit completes at the end of the data
    EXPECT_EQ(p.delivered.back().timeStamp, 9 * kDuration);
    // The testsrc pattern is never a flat black picture (Y 16, Cb/Cr 128).
    const Bytes& last = p.delivered.back().picture;
    const bool black = std::all_of(last.begin(), last.end(), [i = size_t(0)](uint8_t v) mutable {
        return v == ((i++ & 1) ? 0x80 : 0x10);
    });
    EXPECT_FALSE(black);
    // After the restart at 0 the context starts over with an I picture.
    p.delivered.clear();
    p.Feed(s);
    p.EndOfStream();
    ASSERT_EQ(p.delivered.size(), 10u);
    EXPECT_EQ(p.delivered[0].timeStamp, 0);
}

TEST(DecodeContext, EndOfStreamBeforeAnySequenceHeaderFeedsNothing) {
    const Bytes s = ReadTestStream("m2v_prog_ipb.m2v");
    Player p;
    p.Begin(176, 144);
    // A stream cut before its first sequence header is complete.
    p.Feed(s.data(), 6);
    const uint8_t* data;
    uint32_t length = 1;
    p.context.MakeFlushPicture(p.info.width, p.info.height, p.info.chromaFormat, &data, &length);
    EXPECT_EQ(length, 0u);
    p.EndOfStream();
    EXPECT_TRUE(p.delivered.empty());
    // Only pictures without a sequence header: the last unit is decoded
    // at end of stream (and fails), nothing is delivered.
    Player q;
    q.Begin(176, 144);
    const size_t i0 = NthPicture(s, 1, 0);
    q.Feed(s.data() + i0, NthStartCode(s, 0xB3, 1) - i0);
    q.EndOfStream();
    EXPECT_TRUE(q.delivered.empty() || !q.delivered[0].written);
    EXPECT_EQ(q.context.GetCounters().decoded, 0u);
}

TEST(DecodeContext, TimeStampedDiscontinuityRestartsAtItsTime) {
    const Bytes s = ReadTestStream("m2v_lowdelay_50.m2v"); // I P P P ...
    for (const int64_t duration : {kDuration, int64_t(0)}) {
        Player p(0x80000000u, duration);
        p.Begin(128, 96);
        p.context.RestartAtTime(40000000);
        p.Feed(s);
        ASSERT_FALSE(p.delivered.empty());
        EXPECT_EQ(p.delivered[0].timeStamp, duration ? 40000000 : 0);
        if (duration) {
            EXPECT_EQ(p.delivered[1].timeStamp, 40000000 + duration);
        }
        if (duration == 0) {
            // Lateness cannot be counted in frames of no duration: no drops.
            p.context.AlterQuality(Quality{Famine, 1000, 9 * kDuration, 0});
            p.Feed(s);
            EXPECT_EQ(p.context.GetCounters().dropped, 0u);
        }
    }
}

TEST(DecodeContext, PictureLargerThanTheOutputIsNotWritten) {
    // Connected for 160 x 96, the stream brings 176 x 144 pictures.
    const Bytes s = ReadTestStream("m2v_prog_ipb.m2v");
    Player p;
    p.Begin(160, 96);
    p.Feed(s);
    ASSERT_FALSE(p.delivered.empty());
    for (const Delivery& d : p.delivered) {
        EXPECT_FALSE(d.written);
        EXPECT_TRUE(std::all_of(d.picture.begin(), d.picture.end(),
                                [](uint8_t v) { return v == 0xEE; }));
    }
    int32_t w, h, c;
    ASSERT_TRUE(p.context.ReleasedPictureSize(&w, &h, &c));
    EXPECT_EQ(w, 176);
    EXPECT_EQ(h, 144);
    EXPECT_EQ(c, 1);
    // A failed decode (a stream joined after its sequence header) releases
    // nothing: nothing is written either.
    Player q;
    q.Begin(176, 144);
    const size_t gop = NthStartCode(s, 0xB8, 0);
    q.Feed(s.data() + gop, NthStartCode(s, 0xB3, 1) - gop);
    EXPECT_FALSE(q.context.ReleasedPictureSize(&w, &h, &c));
    for (const Delivery& d : q.delivered)
        EXPECT_FALSE(d.written);
}

TEST(DecodeContext, CapacityIsClampedAndKeepsQueuedBytes) {
    DecodeContext context(65536, kDuration, 0);
    context.SetCapacity(0);
    EXPECT_EQ(context.Capacity(), 98304u);
    context.SetCapacity(1);
    EXPECT_EQ(context.Capacity(), 2048u);
    context.SetCapacity(1u << 30);
    EXPECT_EQ(context.Capacity(), 2097152u);
    // Queued bytes survive a shrink request.
    const Bytes s = ReadTestStream("m1v_ipb_cif.m1v");
    const uint32_t n = 10000;
    EXPECT_EQ(context.Append(s.data(), n), n);
    context.SetCapacity(2048);
    EXPECT_GE(context.Capacity(), n);
}

TEST(DecodeContext, UnitThatNeverCompletesIsDiscardedAtTheLargestQueue) {
    // A picture start code followed by 3 MiB without another start code,
    // then a whole stream: the stream still plays.
    Bytes junk = {0, 0, 1, 0, 0, 0x08, 0xFF, 0xF8};
    junk.resize(3u << 20, 0xA5);
    const Bytes s = ReadTestStream("m2v_prog_ipb.m2v");
    Player p;
    p.Begin(176, 144);
    p.Feed(junk.data(), junk.size(), 65536);
    EXPECT_GE(p.context.GetCounters().discarded, 1u);
    p.Feed(s);
    p.EndOfStream();
    EXPECT_EQ(p.delivered.size(), 10u);
}

TEST(SequenceInfo, HeaderFieldsAndFrameDurations) {
    struct Case {
        const char* stream;
        uint16_t width, height;
        uint32_t chroma;
        int64_t duration;
    };
    const Case cases[] = {
        {"m2v_prog_ipb.m2v", 176, 144, 1, 400000},
        {"m2v_lowdelay_50.m2v", 128, 96, 1, 200000},
        {"m2v_422_prog.m2v", 0, 0, 2, 0},
        {"m2v_prog_15fps_wide.m2v", 192, 108, 1, 666667}, // 30 x (0 + 1) / (1 + 1)
        {"m1v_matrices_23976.m1v", 176, 120, 1, 417083},
        {"m2v_tff_2997.m2v", 0, 0, 1, 333667},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        const Bytes s = ReadTestStream(c.stream);
        SequenceInfo info{};
        ASSERT_TRUE(ParseSequenceInfo(s.data(), s.data() + s.size(), info));
        if (c.width) {
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, c.height);
        }
        EXPECT_EQ(info.chromaFormat, c.chroma);
        EXPECT_GT(info.vbvBufferBytes, 0u);
        if (c.duration) {
            EXPECT_EQ(FrameDurationFromSequence(info), c.duration);
        }
    }
    // Not at a sequence header, or cut inside it: nothing parsed.
    const Bytes s = ReadTestStream("m2v_prog_ipb.m2v");
    SequenceInfo info{};
    EXPECT_FALSE(ParseSequenceInfo(s.data() + 4, s.data() + s.size(), info));
    EXPECT_FALSE(ParseSequenceInfo(s.data(), s.data() + 8, info));
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(FrameDurationFromSequence(info), 0);
}

} // namespace

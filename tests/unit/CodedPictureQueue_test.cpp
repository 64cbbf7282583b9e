#include "CodedPictureQueue.h"

#include <gtest/gtest.h>

#include <vector>

#include "startcode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Minimal headers: sequence (B3), GOP (B8), picture (00) with a coding type,
// and a slice (01) of filler bytes.
void Put(Bytes& b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v); }
void Sequence(Bytes& b) { Put(b, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18}); }
void Gop(Bytes& b) { Put(b, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00}); }
void Picture(Bytes& b, uint8_t type) {
    Put(b, {0, 0, 1, 0x00, 0x00, static_cast<uint8_t>(type << 3), 0xFF, 0xF8});
    Put(b, {0, 0, 1, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A});
}

// A field or frame picture with its coding extension (picture_structure in
// the low bits of its seventh byte), then a slice.
void CodedPicture(Bytes& b, uint8_t type, uint8_t structure) {
    Put(b, {0, 0, 1, 0x00, 0x00, static_cast<uint8_t>(type << 3), 0xFF, 0xF8});
    Put(b, {0, 0, 1, 0xB5, 0x8F, 0xFF, static_cast<uint8_t>(0xF0 | structure), 0x80, 0x80});
    Put(b, {0, 0, 1, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A});
}

struct Unit {
    Bytes bytes;
    uint32_t type;
};

// Feeds the stream in pieces of `piece` bytes and collects every unit.
std::vector<Unit> Cut(const Bytes& stream, size_t piece, uint32_t capacity = 4096) {
    CodedPictureQueue q(capacity);
    std::vector<Unit> units;
    auto drain = [&] {
        const uint8_t* start;
        uint32_t length, type;
        while (q.GetUnit(&start, &length, &type)) {
            units.push_back({Bytes(start, start + length), type});
            q.Consume(length);
        }
    };
    for (size_t at = 0; at < stream.size();) {
        const uint32_t n = static_cast<uint32_t>(std::min(piece, stream.size() - at));
        const uint32_t taken = q.Append(stream.data() + at, n);
        EXPECT_GT(taken, 0u);
        at += taken;
        drain();
    }
    q.SetEndOfData();
    drain();
    return units;
}

TEST(StartCode, NeedsFourBytesAndMatchesBeforeTheOne) {
    const Bytes a = {0, 0, 0, 1, 0xB3};
    EXPECT_EQ(FindStartCode(a.data(), a.data() + a.size()), a.data() + 1);
    EXPECT_EQ(FindStartCode(a.data(), a.data() + 4), nullptr); // code byte missing
    const Bytes b = {0, 5, 0, 1, 0, 0, 2, 0, 0, 1, 0xB8};
    EXPECT_EQ(FindStartCode(b.data(), b.data() + b.size()), b.data() + 7);
    EXPECT_EQ(FindUnitStart(b.data(), b.data() + b.size()), b.data() + 7);
}

TEST(CodedPictureQueue, CutsIntoOnePictureUnitsWhateverThePieceSize) {
    Bytes s;
    Put(s, {0x47, 0x11, 0x00, 0x00, 0x01, 0x01, 0xAA}); // joined mid-picture: a slice
    Sequence(s);
    Gop(s);
    Picture(s, 1);
    Picture(s, 3);
    Put(s, {0, 0, 1, 0xB2, 'u', 's', 'r'}); // user data stays with its unit
    Picture(s, 2);
    Put(s, {0, 0, 1, 0xB7});
    const size_t firstUnit = 7; // the bytes before the sequence header are dropped

    for (size_t piece : {1, 2, 3, 5, 7, 64, 4096}) {
        SCOPED_TRACE(piece);
        const auto units = Cut(s, piece);
        ASSERT_EQ(units.size(), 3u);
        EXPECT_EQ(units[0].type, 1u);
        EXPECT_EQ(units[1].type, 3u);
        EXPECT_EQ(units[2].type, 2u);
        Bytes joined;
        for (const auto& u : units)
            joined.insert(joined.end(), u.bytes.begin(), u.bytes.end());
        EXPECT_EQ(joined, Bytes(s.begin() + firstUnit, s.end()));
        EXPECT_EQ(units[0].bytes[3], 0xB3);
        EXPECT_EQ(units[2].bytes.back(), 0xB7); // the end code rides with the last picture
    }
}

TEST(CodedPictureQueue, SecondPictureCompletesOnlyWithANextStartOrEndOfData) {
    Bytes s;
    Sequence(s);
    Picture(s, 1);
    Picture(s, 2);
    CodedPictureQueue q(1024);
    ASSERT_EQ(q.Append(s.data(), static_cast<uint32_t>(s.size())), s.size());
    const uint8_t* start;
    uint32_t length, type;
    ASSERT_TRUE(q.GetUnit(&start, &length, &type));
    EXPECT_EQ(type, 1u);
    q.Consume(length);
    EXPECT_FALSE(q.GetUnit(&start, &length, &type));
    EXPECT_EQ(type, 255u);
    q.SetEndOfData();
    ASSERT_TRUE(q.GetUnit(&start, &length, &type));
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(length, 17u); // the whole second picture, up to the end of the data
}

TEST(CodedPictureQueue, FullBufferAsksToGrowAndResizeKeepsBytes) {
    Bytes s;
    Sequence(s);
    Picture(s, 1);
    for (int i = 0; i < 100; ++i)
        Put(s, {0x55});
    Picture(s, 3);
    CodedPictureQueue q(64);
    uint32_t at = 0;
    while (at < s.size()) {
        const uint32_t taken = q.Append(s.data() + at, static_cast<uint32_t>(s.size() - at));
        if (taken == 0)
            q.Resize(q.Capacity() * 3 / 2);
        at += taken;
    }
    const uint8_t* start;
    uint32_t length, type;
    ASSERT_TRUE(q.GetUnit(&start, &length, &type));
    EXPECT_EQ(Bytes(start, start + length), Bytes(s.begin(), s.begin() + 12 + 17 + 100));
}

TEST(CodedPictureQueue, GarbageWithoutStartCodesKeepsOnlyThreeBytes) {
    CodedPictureQueue q(256);
    Bytes junk(1000, 0x42);
    junk.push_back(0);
    junk.push_back(0);
    for (size_t at = 0; at < junk.size(); at += 100)
        ASSERT_GT(q.Append(junk.data() + at, static_cast<uint32_t>(std::min<size_t>(100, junk.size() - at))), 0u);
    EXPECT_LE(q.Pending(), 3u);
    // The rest of a split start code arrives: the unit start is found.
    Bytes rest = {1, 0xB3, 1, 2, 3, 4, 5, 6, 7, 8};
    Picture(rest, 1);
    Put(rest, {0, 0, 1, 0xB8, 0, 0, 0, 0});
    q.Append(rest.data(), static_cast<uint32_t>(rest.size()));
    const uint8_t* start;
    uint32_t length, type;
    ASSERT_TRUE(q.GetUnit(&start, &length, &type));
    EXPECT_EQ(start[0], 0);
    EXPECT_EQ(start[3], 0xB3);
    EXPECT_EQ(type, 1u);
}

TEST(CodedPictureQueue, TruncatedPictureHeaderReportsUnknownType) {
    Bytes s;
    Sequence(s);
    Put(s, {0, 0, 1, 0x00, 0x00});
    CodedPictureQueue q(256);
    q.Append(s.data(), static_cast<uint32_t>(s.size()));
    q.SetEndOfData();
    const uint8_t* start;
    uint32_t length, type;
    ASSERT_TRUE(q.GetUnit(&start, &length, &type));
    EXPECT_EQ(length, s.size());
    EXPECT_EQ(type, 255u);
}

// The two fields of a frame are one unit (typed by the first field); a field
// whose successor is not its partner (same parity, a frame picture, a B
// after an anchor field, the end of the data) is a unit alone.
TEST(CodedPictureQueue, FieldPairsOfOneFrameAreOneUnit) {
    Bytes s;
    Sequence(s);
    std::vector<size_t> ends; // where each expected unit ends
    CodedPicture(s, 1, 1);    // I top + P bottom: one frame
    CodedPicture(s, 2, 2);
    ends.push_back(s.size());
    CodedPicture(s, 3, 2); // B bottom + B top
    CodedPicture(s, 3, 1);
    ends.push_back(s.size());
    CodedPicture(s, 2, 1); // P top, then P top again: two lone fields
    ends.push_back(s.size());
    CodedPicture(s, 2, 1);
    ends.push_back(s.size());
    CodedPicture(s, 3, 2); // a B field after an anchor field: not its partner
    ends.push_back(s.size());
    CodedPicture(s, 2, 3); // a frame picture, then a field after it
    ends.push_back(s.size());
    CodedPicture(s, 3, 2);
    ends.push_back(s.size());
    Gop(s);                // a header between fields ends the frame
    CodedPicture(s, 1, 1); // and the stream ends inside the partner's header
    ends.push_back(s.size());
    Put(s, {0, 0, 1, 0x00, 0x00, 2 << 3, 0xFF});
    ends.push_back(s.size());
    const uint32_t types[] = {1, 3, 2, 2, 3, 2, 3, 1, 2};
    for (size_t piece : {1, 3, 9, 4096}) {
        SCOPED_TRACE(piece);
        const auto units = Cut(s, piece);
        ASSERT_EQ(units.size(), ends.size());
        size_t at = 0; // the sequence header joins the first unit
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].type, types[i]) << i;
            EXPECT_EQ(units[i].bytes.size(), ends[i] - at) << i;
            at = ends[i];
        }
    }
}

} // namespace

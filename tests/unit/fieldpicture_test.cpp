// Frames coded as field pictures: the two fields of a frame decode in one
// call and describe the frame by its first field; a field without its
// partner is completed from its own lines.
#include <gtest/gtest.h>

#include <string>

#include "../streams/field_writer.h"
#include "engine_stream.h"

using namespace enginetest;
using fieldstream::Macroblock;
using fieldstream::Writer;

namespace {

constexpr int32_t kSize = 64; // 4 x 4 macroblocks, 2 macroblock rows per field

// An intra field (or frame picture) whose macroblock rows have flat luma
// levels[row] and grey chroma.
void IntraPicture(Writer& w, int32_t structure, std::initializer_list<int32_t> levels) {
    w.Picture(1, structure, 0, 3);
    int32_t row = 0;
    for (int32_t level : levels) {
        w.Slice(row++, 8);
        for (int32_t col = 0; col < kSize / 16; ++col) {
            Macroblock m;
            m.intra = true;
            for (int32_t i = 0; i < w.BlocksPerMb(); ++i)
                m.dc[i] = i < 4 ? level : 128;
            w.Put(m);
        }
    }
}

int32_t Line(const PictureBuffer& p, int32_t y) {
    return p.planes[0][y * kPictureStride + 21];
}

int32_t Line(uint8_t* const* planes, int32_t y) {
    return planes[0][y * kPictureStride + 21];
}

TEST(FieldPictures, TwoFieldsMakeOneFrameDescribedByTheFirst) {
    for (int32_t first : {1, 2}) {
        Writer w;
        w.Sequence(kSize, kSize, 1);
        IntraPicture(w, first, {40, 40});
        if (first == 2)
            w.StartCode(kUserDataStartCode); // passed over, as the queue does
        IntraPicture(w, 3 - first, {200, 200});
        TestDecoder d(0);
        d.Feed(w.Bytes());
        PictureBuffer p{};
        testing::internal::CaptureStdout();
        ASSERT_TRUE(d.DecodePicture(p)) << first;
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_EQ(1u, d.PicturesDecoded());
        EXPECT_EQ(0u, d.ConcealedMacroblocks());
        EXPECT_EQ(first, p.picture_structure);
        EXPECT_EQ(1, p.picture_coding_type);
        EXPECT_EQ(0, p.progressive_frame);
        EXPECT_EQ(0, p.progressive_sequence);
        EXPECT_EQ(0, p.top_field_first); // as coded: 0 in every field picture
        for (int32_t y : {0, 1, 30, 31, 62, 63}) {
            const bool firstField = (y & 1) == (first == 2 ? 1 : 0);
            EXPECT_EQ(firstField ? 40 : 200, Line(p, y)) << first << " line " << y;
        }
    }
}

// Each case leaves the first field (rows of luma 40 and 120 in the top field)
// without its partner; the frame's bottom lines become the mean of the top
// lines around them, and the rest of the buffer is left for the next call.
TEST(FieldPictures, LoneFieldIsCompletedFromItsOwnLines) {
    struct Damage {
        const char* name;
        int32_t after; // what follows the top field: 0 nothing, 1 another top
                       // field, 2 a frame picture, 3 a sequence end code, 4 a
                       // bottom field whose coding extension is lost
    };
    const Damage cases[] = {{"partner lost", 0},
                            {"parity repeated", 1},
                            {"frame picture next", 2},
                            {"stream ends between the fields", 3},
                            {"partner's extension lost", 4}};
    for (const Damage& c : cases) {
        Writer w;
        w.Sequence(kSize, kSize, 1);
        IntraPicture(w, 1, {40, 120});
        if (c.after == 1)
            IntraPicture(w, 1, {200, 200});
        if (c.after == 2)
            IntraPicture(w, 3, {200, 200, 200, 200});
        if (c.after == 3)
            w.SequenceEnd();
        std::vector<uint8_t> bytes = w.Bytes();
        if (c.after == 4) {
            Writer sequence;
            sequence.Sequence(kSize, kSize, 1);
            const size_t header = sequence.Bytes().size();
            Writer next;
            next.Sequence(kSize, kSize, 1);
            IntraPicture(next, 2, {200, 200});
            std::vector<uint8_t> field = next.Bytes();
            field.erase(field.begin(), field.begin() + long(header));
            field[11] = 0xB2; // the coding extension's start code becomes user data
            bytes.insert(bytes.end(), field.begin(), field.end());
        }
        TestDecoder d(0);
        d.Feed(bytes);
        PictureBuffer p{};
        testing::internal::CaptureStdout();
        ASSERT_TRUE(d.DecodePicture(p)) << c.name;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(1, p.picture_structure) << c.name;
        EXPECT_EQ(8u, d.ConcealedMacroblocks()) << c.name; // the missing field
        const int32_t expected[][2] = {{0, 40},   {1, 40},   {29, 40}, {31, 80},
                                       {32, 120}, {33, 120}, {63, 120}};
        for (const auto& e : expected)
            EXPECT_EQ(e[1], Line(p, e[0])) << c.name << " line " << e[0];
        EXPECT_EQ(128, p.planes[1][31 * 384 + 5]) << c.name;
    }
}

// Slices lost from a field: in an intra frame's second field the lines come
// from the first field; in a P field the same-parity field of the reference
// shows, as for skipped macroblocks.
TEST(FieldPictures, LostSlicesOfAFieldAreConcealed) {
    for (int32_t type : {1, 2}) {
        TestDecoder d(0);
        Writer reference; // the frame a P frame predicts from: top 40, bottom 90
        reference.Sequence(kSize, kSize, 1);
        IntraPicture(reference, 1, {40, 40});
        IntraPicture(reference, 2, {90, 90});
        d.Feed(reference.Bytes());
        PictureBuffer p{};
        ASSERT_TRUE(d.DecodePicture(p));

        Writer w;
        IntraPicture(w, 1, {40, 120});
        w.Picture(type, 2, 0, 3); // the bottom field: row 0 intra 200, row 1 lost
        w.Slice(0, 8);
        for (int32_t col = 0; col < kSize / 16; ++col) {
            Macroblock m;
            m.intra = true;
            for (int32_t i = 0; i < w.BlocksPerMb(); ++i)
                m.dc[i] = i < 4 ? 200 : 128;
            w.Put(m);
        }
        d.Feed(w.Bytes());
        testing::internal::CaptureStdout();
        ASSERT_TRUE(d.DecodePicture(p)) << type;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find("Skipped (?)")) << out;
        EXPECT_EQ(4u, d.ConcealedMacroblocks()) << type;
        EXPECT_EQ(200, Line(p, 1)) << type;
        EXPECT_EQ(120, Line(p, 34)) << type;
        // Bottom lines of row 1: between top lines of 120, or the reference's.
        for (int32_t y : {35, 61, 63})
            EXPECT_EQ(type == 1 ? 120 : 90, Line(p, y)) << type << " line " << y;
    }
}

// A lost slice of a P field is predicted with the motion of the field's
// macroblocks above it: here the top field moves by one macroblock to the
// left, and its lost row follows.
TEST(FieldPictures, LostSlicesOfAPFieldFollowTheMotionAbove) {
    const int32_t columns[] = {40, 80, 120, 160};
    auto intraField = [&](Writer& w, int32_t structure) {
        w.Picture(1, structure, 0, 3);
        for (int32_t row = 0; row < 2; ++row) {
            w.Slice(row, 8);
            for (int32_t level : columns) {
                Macroblock m;
                m.intra = true;
                for (int32_t i = 0; i < w.BlocksPerMb(); ++i)
                    m.dc[i] = i < 4 ? level : 128;
                w.Put(m);
            }
        }
    };
    auto movingRow = [](Writer& w, int32_t row, int32_t dx, int32_t select) {
        w.Slice(row, 8);
        for (int32_t col = 0; col < kSize / 16; ++col) {
            Macroblock m;
            m.forward = true;
            m.vectors[0][0].x = dx;
            m.vectors[0][0].select = select;
            w.Put(m);
        }
    };
    TestDecoder d(0);
    Writer reference;
    reference.Sequence(kSize, kSize, 1);
    intraField(reference, 1);
    intraField(reference, 2);
    d.Feed(reference.Bytes());
    PictureBuffer p{};
    ASSERT_TRUE(d.DecodePicture(p));
    Writer w;
    w.Picture(2, 1, 1, 3); // top field: row 0 moves by 16 samples, row 1 lost
    movingRow(w, 0, 32, 0);
    w.Picture(2, 2, 1, 3); // bottom field: still
    movingRow(w, 0, 0, 1);
    movingRow(w, 1, 0, 1);
    d.Feed(w.Bytes());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(d.DecodePicture(p));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(4u, d.ConcealedMacroblocks());
    for (int32_t col = 0; col < kSize / 16; ++col) {
        const int32_t moved = columns[col + 1 < 4 ? col + 1 : 3];
        for (int32_t y : {0, 30, 32, 62}) // top field lines of both rows
            EXPECT_EQ(moved, p.planes[0][y * kPictureStride + 16 * col + 5])
                << "col " << col << " line " << y;
        for (int32_t y : {1, 63})
            EXPECT_EQ(columns[col], p.planes[0][y * kPictureStride + 16 * col + 5])
                << "col " << col << " line " << y;
    }
}

// Without a reference to copy from, slices lost from an intra field are
// made from the field's own lines around the loss, never a flat colour.
TEST(FieldPictures, LostSlicesOfAFirstIntraFieldAreInterpolated) {
    TestDecoder d(0);
    Writer w;
    w.Sequence(kSize, kSize, 1);
    IntraPicture(w, 1, {70}); // the top field's row 1 lost
    IntraPicture(w, 2, {90, 90});
    d.Feed(w.Bytes());
    PictureBuffer p{};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(d.DecodePicture(p));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(4u, d.ConcealedMacroblocks());
    for (int32_t y : {0, 30, 32, 62})
        EXPECT_EQ(70, Line(d.backward, y)) << "line " << y;
    for (int32_t y : {33, 63})
        EXPECT_EQ(90, Line(d.backward, y)) << "line " << y;
}

} // namespace

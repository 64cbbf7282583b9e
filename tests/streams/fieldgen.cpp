// Writes interlaced test streams coded as field pictures, which ffmpeg can
// decode but not encode:
//
//   fieldgen CASE OUT.m2v [SEED]
//
// Cases (closed GOPs I P B B P B B in coding order, macroblock modes and
// levels drawn from a fixed seed, or from SEED):
//   tff420     176x144 4:2:0, top field first: intra, field, 16 x 8 and
//              dual-prime prediction from either parity (the second field of
//              an anchor frame also from the first), skipped macroblocks
//              after every kind in P and B fields, coded residuals
//   bff422     128x96 4:2:2, bottom field first, the same modes
//   mixed420   176x144 4:2:0, field pairs and frame pictures in turn
//   sdfields   720x576 4:2:0, 8 GOPs of field pairs; sdframes the same as
//              frame pictures (the two speed benchmark streams)
// Damaged streams (decoded, not compared):
//   lone       tff420 without the second field of the P frames
//   repeat     tff420 whose P frames repeat the first field's parity
//   afterframe mixed420 with a lone field after each frame picture
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "field_writer.h"

using namespace fieldstream;

namespace {

enum Layout { kFields, kMixed, kFrames }; // how frames are coded

struct Case {
    const char* name;
    int32_t width, height, chroma;
    bool topFirst;
    Layout layout;
    int32_t damage; // 0 none, 1 lone, 2 repeat, 3 afterframe
    int32_t gops;
};

const Case kCases[] = {
    {"tff420", 176, 144, 1, true, kFields, 0, 1},   {"bff422", 128, 96, 2, false, kFields, 0, 1},
    {"mixed420", 176, 144, 1, true, kMixed, 0, 1},  {"lone", 176, 144, 1, true, kFields, 1, 1},
    {"repeat", 176, 144, 1, true, kFields, 2, 1},   {"afterframe", 176, 144, 1, true, kMixed, 3, 1},
    {"sdfields", 720, 576, 1, true, kFields, 0, 8}, {"sdframes", 720, 576, 1, true, kFrames, 0, 8},
};

class Random {
public:
    explicit Random(uint32_t seed) : state(seed) {}
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int32_t In(int32_t lo, int32_t hi) { return lo + int32_t(Next() % uint32_t(hi - lo + 1)); }
    bool Chance(int32_t percent) { return In(0, 99) < percent; }

private:
    uint32_t state;
};

inline int32_t HalfAway(int32_t x) {
    return (x + (x > 0) - (x < 0)) / 2;
}

class Generator {
public:
    Generator(const Case& c, uint32_t seed) : c(c), rng(seed) {
        mbWidth = (c.width + 15) / 16;
        mbHeight = 2 * ((c.height + 31) / 32);
    }

    std::vector<uint8_t> Run() {
        wr.Sequence(c.width, c.height, c.chroma);
        for (int32_t gop = 0; gop < c.gops; ++gop)
            Gop();
        wr.SequenceEnd();
        return wr.Bytes();
    }

private:
    void Gop() {
        wr.Gop(true);
        // Coding order with display indexes (temporal_reference).
        const struct {
            int32_t type, display;
        } frames[] = {{1, 0}, {2, 3}, {3, 1}, {3, 2}, {2, 6}, {3, 4}, {3, 5}};
        int32_t n = 0;
        for (const auto& f : frames) {
            const bool framePicture = c.layout == kFrames || (c.layout == kMixed && n % 2 == 1);
            if (framePicture) {
                FramePicture(f.type, f.display);
                if (c.damage == 3)
                    FieldPicture(f.type == 1 ? 1 : f.type, c.topFirst ? 1 : 2, f.display, false);
            } else {
                const int32_t first = c.topFirst ? 1 : 2;
                // I frames: an I and a P field in turn with I I.
                const int32_t secondType = f.type == 1 && (n % 2 == 0) ? 2 : f.type;
                FieldPicture(f.type, first, f.display, false);
                const bool anchorP = f.type == 2;
                if (!(c.damage == 1 && anchorP))
                    FieldPicture(secondType, c.damage == 2 && anchorP ? first : 3 - first,
                                 f.display, true);
            }
            ++n;
        }
    }

    // Whether a rows-high prediction at field (or frame) row offset row0 of
    // the macroblock (mx, my) with vector v stays inside the picture of
    // width x lines, with the half-sample column and line.
    bool Inside(const Vector& v, int32_t mx, int32_t my, int32_t row0, int32_t rows,
                int32_t lines) const {
        const int32_t x = 16 * mx + (v.x >> 1), y = 16 * my + row0 + (v.y >> 1);
        return x >= 0 && y >= 0 && x + 16 + (v.x & 1) <= 16 * mbWidth &&
               y + rows + (v.y & 1) <= lines;
    }

    Vector RandomVector(int32_t mx, int32_t my, int32_t row0, int32_t rows, int32_t lines,
                        bool field) {
        for (int32_t attempt = 0; attempt < 20; ++attempt) {
            Vector v;
            v.x = rng.In(-24, 24);
            v.y = rng.In(-12, 12);
            v.select = field ? rng.In(0, 1) : 0;
            if (Inside(v, mx, my, row0, rows, lines))
                return v;
        }
        Vector v;
        v.select = field ? rng.In(0, 1) : 0;
        return v;
    }

    void Texture(Macroblock& m) {
        for (int32_t i = 0; i < wr.BlocksPerMb(); ++i) {
            m.dc[i] = rng.In(40, 215);
            m.coefficients[i].clear();
            const int32_t pairs = rng.In(0, 3);
            for (int32_t k = 0; k < pairs; ++k) {
                m.coefficients[i].push_back(rng.In(0, 3));
                const int32_t level = rng.In(1, 8);
                m.coefficients[i].push_back(rng.Chance(50) ? level : -level);
            }
        }
    }

    void Residual(Macroblock& m) {
        for (int32_t i = 0; i < wr.BlocksPerMb(); ++i) {
            m.coefficients[i].clear();
            if (!rng.Chance(30))
                continue;
            const int32_t pairs = rng.In(1, 3);
            for (int32_t k = 0; k < pairs; ++k) {
                m.coefficients[i].push_back(rng.In(0, 4));
                const int32_t level = rng.In(1, 4);
                m.coefficients[i].push_back(rng.Chance(50) ? level : -level);
            }
        }
    }

    // The slices of one picture; rows macroblock rows of lines luma lines.
    void Slices(int32_t type, bool field, int32_t rows, int32_t lines) {
        for (int32_t my = 0; my < rows; ++my) {
            wr.Slice(my, rng.In(2, 12));
            // A second slice in the row from column split on, now and then.
            const int32_t split = mbWidth > 4 && rng.Chance(25) ? rng.In(2, mbWidth - 2) : -1;
            Macroblock prev;
            bool prevUsable = false; // prev's vectors may be inherited by a skip
            int32_t pendingSkip = 0;
            for (int32_t mx = 0; mx < mbWidth; ++mx) {
                if (mx == split) {
                    wr.Slice(my, rng.In(2, 12));
                    pendingSkip = split; // the first increment counts from the row start
                    prevUsable = false;
                }
                const bool edge = mx == 0 || mx == mbWidth - 1 || mx == split || mx + 1 == split;
                // Skipped macroblocks: P always (zero vector, same parity),
                // B when the previous macroblock's vectors fit here.
                if (!edge && type != 1 && !onlyOpposite && rng.Chance(20)) {
                    bool fits = type == 2;
                    if (type == 3 && prevUsable) {
                        fits = true;
                        for (int32_t s = 0; s < 2; ++s)
                            if (s ? prev.backward : prev.forward)
                                for (int32_t r = 0; r < 2; ++r)
                                    fits = fits && Inside(prev.vectors[r][s], mx, my, 0, 16, lines);
                    }
                    if (fits) {
                        ++pendingSkip;
                        continue;
                    }
                }
                Macroblock m;
                m.increment = pendingSkip + 1;
                pendingSkip = 0;
                const int32_t pick = rng.In(0, 99);
                if (type == 1 || pick < 8) {
                    m.intra = true;
                    Texture(m);
                } else {
                    Residual(m);
                    if (type == 2 && pick < 14 && !onlyOpposite) {
                        m.forward = false; // no motion compensation
                        if (!m.coefficients[0].size())
                            m.coefficients[0] = {0, 1};
                    } else {
                        m.forward = type == 2 || pick < 70;
                        m.backward = type == 3 && (pick >= 45);
                        m.motionType = field ? (rng.Chance(35) ? 2 : 1) : 1;
                        if (field && type == 2 && !onlyOpposite && rng.Chance(30))
                            m.motionType = 3;
                        for (int32_t s = 0; s < 2; ++s) {
                            if (!(s ? m.backward : m.forward))
                                continue;
                            if (m.motionType == 2) {
                                m.vectors[0][s] = RandomVector(mx, my, 0, 8, lines, true);
                                m.vectors[1][s] = RandomVector(mx, my, 8, 8, lines, true);
                            } else {
                                m.vectors[0][s] = RandomVector(mx, my, 0, 16, lines, field);
                                m.vectors[1][s] = m.vectors[0][s];
                            }
                        }
                        if (m.motionType == 3 && !DualPrime(m, mx, my, lines))
                            m.motionType = 1;
                        if (onlyOpposite)
                            for (auto& r : m.vectors)
                                r[0].select = 1 - parity;
                    }
                }
                // quantiser_scale_code comes only with intra or coded blocks.
                bool coded = m.intra;
                for (const auto& b : m.coefficients)
                    coded = coded || !b.empty();
                if (coded && rng.Chance(10))
                    m.quant = rng.In(2, 20);
                wr.Put(m);
                prev = m;
                prevUsable = !m.intra && (m.forward || m.backward);
                if (prevUsable && m.motionType != 2)
                    for (int32_t s = 0; s < 2; ++s)
                        prev.vectors[1][s] = prev.vectors[0][s];
            }
        }
    }

    // Dual prime: a same-parity vector and a differential whose derived
    // opposite-parity vector also stays inside the field.
    bool DualPrime(Macroblock& m, int32_t mx, int32_t my, int32_t lines) {
        Vector& v = m.vectors[0][0];
        v.select = parity;
        m.dmvector[0] = rng.In(-1, 1);
        m.dmvector[1] = rng.In(-1, 1);
        Vector d;
        d.x = HalfAway(v.x) + m.dmvector[0];
        d.y = HalfAway(v.y) + m.dmvector[1] + (parity ? 1 : -1);
        return Inside(v, mx, my, 0, 16, lines) && Inside(d, mx, my, 0, 16, lines);
    }

    // The first anchor's second field has no earlier anchor to predict
    // from: only its own frame's first field.
    void FieldPicture(int32_t type, int32_t structure, int32_t display, bool second) {
        onlyOpposite = second && !anchorSeen && type == 2;
        parity = structure == 2;
        wr.Picture(type, structure, display, 3);
        Slices(type, true, mbHeight / 2, 8 * mbHeight);
        if (second && type != 3)
            anchorSeen = true;
    }

    void FramePicture(int32_t type, int32_t display) {
        wr.Picture(type, 3, display, 3, c.topFirst);
        Slices(type, false, mbHeight, 16 * mbHeight);
        if (type != 3)
            anchorSeen = true;
    }

    const Case& c;
    Random rng;
    Writer wr;
    int32_t mbWidth, mbHeight;
    int32_t parity = 0;
    bool onlyOpposite = false; // P field without an earlier anchor
    bool anchorSeen = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: fieldgen CASE OUT.m2v [SEED]\n");
        return 2;
    }
    for (const Case& c : kCases) {
        if (std::strcmp(argv[1], c.name))
            continue;
        Generator g(c, argc == 4 ? uint32_t(std::strtoul(argv[3], nullptr, 0)) : 0x5EED1234u);
        const std::vector<uint8_t> bytes = g.Run();
        FILE* f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
            std::fprintf(stderr, "fieldgen: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "fieldgen: unknown case %s\n", argv[1]);
    return 2;
}

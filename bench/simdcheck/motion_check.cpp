// Motion compensation kernels: the SSE2 and AVX2 sets against the plain set,
// every prediction (width, half-sample position, averaging; two planes at
// once against two 8-sample calls; a macroblock's three planes at once
// against a 16-sample call and a two-plane call), the residual addition and
// the intra store, on random samples, pitches and row counts; exact
// comparison of the whole destination, guard bytes included.
#include "simdcheck.h"

#include <cstring>
#include <vector>

#include "mpgmotion.h"
#include "pictbuf.h"

namespace {

constexpr int kPitch = 48;
constexpr int kArea = kPitch * 40;

// Indexed by the same half value as the kernel tables: bit 0 stands for y, bit 1 for x.
const char* const kHalf[4] = {"full", "half y", "half x", "half xy"};

struct Buffers {
    // Differs divides by this to turn a byte offset into a line and column, so it has to match the
    // pitch the arrays are laid out with.
    static constexpr int kLinePitch = kPitch;
    alignas(16) uint8_t src[kArea];
    alignas(16) uint8_t a[kArea];
    alignas(16) uint8_t b[kArea];
    alignas(16) int16_t residual[64];
};

// A macroblock's planes in lines of the picture's pitch: luma in columns
// 0-32, Cb and Cr (half the pitch apart) in columns 40-383.
struct MacroblockBuffers {
    // The line counts below follow from the offsets RunMotion draws. Luma may start one line down,
    // so 16 rows need 17 destination lines, and a half y prediction reads one row more, which
    // makes 18 source lines.
    static constexpr int kLinePitch = kPictureStride;
    alignas(16) uint8_t src[kPictureStride * 18];
    alignas(16) uint8_t a[kPictureStride * 17];
    alignas(16) uint8_t b[kPictureStride * 17];
};

// The range goes far past what a sample can hold: 100 + 600 is 700 and 100 - 600 is -500. Parity
// therefore also covers how the kernels bring results back to 8 bits at both ends.
void FillResidual(SimdRng& rng, Buffers& m) {
    for (int16_t& v : m.residual)
        v = int16_t(rng.Range(-600, 600));
}

// There is no residual in these buffers. The empty overload lets Fill serve both types, and it
// draws nothing from rng.
void FillResidual(SimdRng&, MacroblockBuffers&) {}

// Draws come in a fixed order, so adding, removing or reordering one changes every later input for
// a given seed.
template <class B> void Fill(SimdRng& rng, B& m) {
    for (uint8_t& v : m.src)
        v = uint8_t(rng.Next());
    // A quarter of the pictures at the extremes, where rounding matters most.
    const bool extreme = rng.Range(0, 3) == 0;
    for (uint8_t& v : m.a)
        v = extreme ? uint8_t(rng.Range(0, 1) ? 255 : 0) : uint8_t(rng.Next());
    // Step refills b by itself, but BenchMotion does not: it runs the plain set on a and the SIMD
    // set on b, and this copy gives both the same starting samples.
    std::memcpy(m.b, m.a, sizeof m.a);
    FillResidual(rng, m);
}

// The set is not owned. Variants() stores the address of what MotionKernelsFor returns, and sets
// are told apart by that address.
struct Variant {
    const char* name;
    const MotionKernels* kernels;
};

// The SIMD sets this processor runs, each once.
std::vector<Variant> Variants() {
    // The lookups use fixed feature masks, so a returned set may be one this processor cannot run;
    // SimdHas decides whether it is added. The address comparisons drop fallbacks: if both lookups
    // return the plain set, nothing is added. SSE2 goes in ahead of AVX2, and BenchMotion takes
    // entry 0 as its baseline.
    std::vector<Variant> v;
    const MotionKernels& sse2 = MotionKernelsFor(kCpuMmx | kCpuSse2);
    const MotionKernels& avx2 = MotionKernelsFor(kCpuMmx | kCpuSse2 | kCpuAvx2);
    if (SimdHas(kCpuMmx | kCpuSse2) && &sse2 != &PlainMotionKernels())
        v.push_back({"sse2", &sse2});
    if (SimdHas(kCpuMmx | kCpuSse2 | kCpuAvx2) && &avx2 != &sse2)
        v.push_back({"avx2", &avx2});
    return v;
}

template <class B>
bool Differs(const B& m, const char* what, const char* variant, uint32_t seed, uint32_t n) {
    if (std::memcmp(m.a, m.b, sizeof m.a) == 0)
        return false;
    constexpr int kPitch = B::kLinePitch;
    for (int i = 0; i < int(sizeof m.a); ++i)
        if (m.a[i] != m.b[i]) {
            std::printf("motion %s: seed %u iteration %u: byte %d (line %d, column %d) plain %u "
                        "%s %u\n",
                        what, seed, n, i, i / kPitch, i % kPitch, m.a[i], variant, m.b[i]);
            break;
        }
    return true;
}

// One step on the destination (m.a == m.b on entry, and on success on
// exit): reference(m.a), then run(variant set, m.b) from the same samples for
// every variant, each compared in full.
template <class B, class Reference, class Run>
bool Step(B& m, const std::vector<Variant>& variants, const char* what, uint32_t seed, uint32_t n,
          Reference reference, Run run) {
    // Static because the macroblock arrays span 17 picture lines, a lot for the stack. Step is
    // therefore not reentrant.
    static uint8_t before[sizeof m.a];
    // The snapshot has to come before the reference call, which overwrites m.a.
    std::memcpy(before, m.a, sizeof before);
    reference(m.a);
    for (const Variant& v : variants) {
        // Restored for each variant, since averaging and residual addition read the destination.
        // Without this the second variant would start from the first one's output.
        std::memcpy(m.b, before, sizeof before);
        run(*v.kernels, m.b);
        if (Differs(m, what, v.name, seed, n))
            return false;
    }
    // The result stays in m.a and becomes the input of the next step, so addResidual works on
    // predicted samples rather than on the fresh fill.
    return true;
}

bool RunMotion(uint32_t seed, uint32_t iterations) {
    if (iterations == 0)
        iterations = 20000;
    const std::vector<Variant> variants = Variants();
    if (variants.empty()) {
        std::printf("  skipped: no SIMD set on this processor\n");
        return true;
    }
    const MotionKernels& plain = PlainMotionKernels();
    // Used for the macroblock step only, where the reference is built from smaller plain calls and
    // the plain set's own macroblock entry is worth checking too. In the other steps plain would
    // be compared with itself.
    std::vector<Variant> all{{"plain", &plain}};
    all.insert(all.end(), variants.begin(), variants.end());
    SimdRng rng(seed);
    static Buffers m;
    static MacroblockBuffers mb;
    for (uint32_t n = 0; n < iterations; ++n) {
        Fill(rng, m);
        // Every prediction in turn; field predictions read every other line.
        const int wide = int(n & 1), half = int(n >> 1 & 3), avg = int(n >> 3 & 1);
        // The low four bits of n pick the kernel, so 16 iterations in a row meet all 16
        // predictions: n = 13 gives wide 1, half 2 and avg 1. Wide blocks cover 16 or 8 lines,
        // narrow ones 4, 8 or 16.
        const int lines = wide ? (rng.Range(0, 1) ? 16 : 8) : 4 << rng.Range(0, 2);
        // Step 2 reads every other line, so the row count is halved to cover the same lines: 4
        // lines become 2 rows.
        const int step = rng.Range(1, 2), rows = lines / step;
        const int sp = kPitch * step, dp = kPitch * rng.Range(1, 2);
        // A half x prediction reads 17 samples, so the source starts at column 31 at most and ends
        // at 47. The destination needs 16, hence a start of up to 32.
        const int src = rng.Range(0, kPitch - 17), dst = rng.Range(0, kPitch - 16);
        auto predict = [&](const MotionKernels& k, uint8_t* out) {
            k.predict[wide][half][avg](out + dst, dp, m.src + src, sp, rows);
        };
        char what[64];
        std::snprintf(what, sizeof what, "predict %d %s%s", wide ? 16 : 8, kHalf[half],
                      avg ? " average" : "");
        if (!Step(
                m, variants, what, seed, n, [&](uint8_t* out) { predict(plain, out); }, predict))
            return false;
        // Two planes at once against two 8-sample calls, into the left and
        // the right half of the destination.
        const int dA = rng.Range(0, 16), dB = 24 + rng.Range(0, 16);
        const int sA = rng.Range(0, kPitch - 17), sB = rng.Range(0, kPitch - 17);
        std::snprintf(what, sizeof what, "predictTwo %s%s", kHalf[half], avg ? " average" : "");
        if (!Step(
                m, variants, what, seed, n,
                [&](uint8_t* out) {
                    // Plane A ends before column 16 + 8 = 24, where B starts at the earliest, so
                    // the two writes never overlap. The destination uses sp here, not dp, because
                    // predictTwo takes a single pitch for both sides.
                    plain.predict[0][half][avg](out + dA, sp, m.src + sA, sp, rows);
                    plain.predict[0][half][avg](out + dB, sp, m.src + sB, sp, rows);
                },
                [&](const MotionKernels& k, uint8_t* out) {
                    k.predictTwo[half][avg](out + dA, out + dB, m.src + sA, m.src + sB, sp, rows);
                }))
            return false;
        // A macroblock's frame prediction, the plain set's too, against a
        // 16-sample call and a two-plane call of the plain set.
        if ((n & 3) == 0) {
            // In these iterations the low bits of n leave half at 0 or 2, so the row count, both
            // half positions and the averaging are drawn at random instead.
            Fill(rng, mb);
            constexpr int P = kPictureStride, C = kPictureStride / 2;
            const int rows16 = rng.Range(0, 1), lh = rng.Range(0, 3), ch = rng.Range(0, 3);
            const int av = rng.Range(0, 1);
            const int dY = rng.Range(0, 1) * P + rng.Range(0, 16);
            // At most column 15, so that the 17 samples of a half x read end at column 31, short
            // of the chroma columns.
            const int sY = rng.Range(0, 1) * P + rng.Range(0, 15);
            // Cb starts at column 190 at most and ends at 197, before the first possible Cr
            // column, 200. Chroma rows are C bytes apart, so two of them share one picture line
            // and 16 rows take 8 lines.
            const int dCb = 40 + rng.Range(0, 150), dCr = 200 + rng.Range(0, 150);
            const int sCb = 40 + rng.Range(0, 150), sCr = 200 + rng.Range(0, 150);
            std::snprintf(what, sizeof what, "predictMacroblock %d %s / %s%s", rows16 ? 16 : 8,
                          kHalf[lh], kHalf[ch], av ? " average" : "");
            if (!Step(
                    mb, all, what, seed, n,
                    [&](uint8_t* out) {
                        plain.predict[1][lh][av](out + dY, P, mb.src + sY, P, 16);
                        plain.predictTwo[ch][av](out + dCb, out + dCr, mb.src + sCb, mb.src + sCr,
                                                 C, rows16 ? 16 : 8);
                    },
                    [&](const MotionKernels& k, uint8_t* out) {
                        // This entry takes no pitches or row counts; they are fixed by the kernel
                        // and the first index. The reference has to pass the matching ones: P and
                        // 16 rows for luma, C and 16 or 8 rows for chroma.
                        k.predictMacroblock[rows16][lh][ch][av](out + dY, out + dCb, out + dCr,
                                                                mb.src + sY, mb.src + sCb,
                                                                mb.src + sCr);
                    }))
                return false;
        }
        // Reuses dst and dp of the first prediction. With dp at 96 the eight rows land on every
        // other line, and the lines between them act as guards.
        auto add = [&](const MotionKernels& k, uint8_t* out) {
            k.addResidual(out + dst, dp, m.residual);
        };
        if (!Step(
                m, variants, "addResidual", seed, n, [&](uint8_t* out) { add(plain, out); }, add))
            return false;
        auto put = [&](const MotionKernels& k, uint8_t* out) {
            k.putIntra(out + dst, dp, m.residual);
        };
        if (!Step(m, variants, "putIntra", seed, n, [&](uint8_t* out) { put(plain, out); }, put))
            return false;
    }
    return true;
}

// The plain/SIMD ratio of every kernel of the first set, then of the kernels
// a later set has of its own.
void BenchMotion() {
    const std::vector<Variant> variants = Variants();
    if (variants.empty())
        return;
    const MotionKernels& plain = PlainMotionKernels();
    const MotionKernels& first = *variants[0].kernels;
    // A fixed seed, so timings use the same samples whatever --seed says.
    SimdRng rng(1);
    static Buffers m;
    Fill(rng, m);
    char name[64];
    for (const Variant& v : variants) {
        const MotionKernels& k = *v.kernels;
        const bool later = &k != &first;
        for (int wide = 1; wide >= 0; --wide)
            for (int avg = 0; avg < 2; ++avg)
                for (int half = 0; half < 4; ++half) {
                    // A later set may share function pointers with the first one. Timing those
                    // again would only repeat the first set's figures under another name.
                    if (later && k.predict[wide][half][avg] == first.predict[wide][half][avg])
                        continue;
                    const int rows = wide ? 16 : 8;
                    const double p = SimdTimeNs(
                        [&] {
                            // The source is one byte past the start of the aligned array, so the
                            // timing includes unaligned reads.
                            plain.predict[wide][half][avg](m.a, kPitch, m.src + 1, kPitch, rows);
                        },
                        20000);
                    const double s = SimdTimeNs(
                        [&] { k.predict[wide][half][avg](m.b, kPitch, m.src + 1, kPitch, rows); },
                        20000);
                    std::snprintf(name, sizeof name, "predict %dx%d %s%s %s", wide ? 16 : 8, rows,
                                  kHalf[half], avg ? " avg" : "", v.name);
                    SimdReport(name, p, s);
                }
        // Two planes: the plain pair, and two 8-sample calls of the set,
        // against one pair call.
        for (int avg = 0; avg < 2; ++avg)
            for (int half = 0; half < 4; ++half) {
                if (later && k.predictTwo[half][avg] == first.predictTwo[half][avg])
                    continue;
                uint8_t* const dB = m.b + kPitch / 2;
                const uint8_t* const sB = m.src + kPitch / 2;
                const double two = SimdTimeNs(
                    [&] { k.predictTwo[half][avg](m.b, dB, m.src + 1, sB, kPitch, 8); }, 20000);
                const double p = SimdTimeNs(
                    [&] {
                        plain.predictTwo[half][avg](m.a, m.a + kPitch / 2, m.src + 1, sB, kPitch,
                                                    8);
                    },
                    20000);
                const double s = SimdTimeNs(
                    [&] {
                        k.predict[0][half][avg](m.b, kPitch, m.src + 1, kPitch, 8);
                        k.predict[0][half][avg](dB, kPitch, sB, kPitch, 8);
                    },
                    20000);
                std::snprintf(name, sizeof name, "predictTwo 8x8 %s%s %s", kHalf[half],
                              avg ? " avg" : "", v.name);
                // Two ratios with the same denominator: the plain pair call against this set's
                // pair call, then the set's own two single calls against it. The second shows what
                // pairing alone gains.
                SimdReport(name, p, two);
                std::snprintf(name, sizeof name, "  (two 8x8 calls) %s%s", kHalf[half],
                              avg ? " avg" : "");
                SimdReport(name, s, two);
            }
        // A 4:2:0 macroblock: the plain entry, and a 16-sample call and a
        // two-plane call of the set, against one entry call.
        static MacroblockBuffers mb;
        Fill(rng, mb);
        constexpr int C = kPictureStride / 2;
        uint8_t *const dCb = mb.b + 40, *const dCr = mb.b + 200;
        const uint8_t *const sCb = mb.src + 41, *const sCr = mb.src + 201;
        for (int avg = 0; avg < 2; ++avg)
            for (int half = 0; half < 4; ++half) {
                // First index 0 selects 8 chroma rows, the 4:2:0 case. Luma and chroma share one
                // half position here, which leaves mixed positions untimed.
                const PredictMacroblockFn p = plain.predictMacroblock[0][half][half][avg];
                const PredictMacroblockFn s = k.predictMacroblock[0][half][half][avg];
                const double one = SimdTimeNs([&] { s(mb.b, dCb, dCr, mb.src + 1, sCb, sCr); },
                                              20000);
                const double apart = SimdTimeNs(
                    [&] {
                        k.predict[1][half][avg](mb.b, kPictureStride, mb.src + 1, kPictureStride,
                                                16);
                        k.predictTwo[half][avg](dCb, dCr, sCb, sCr, C, 8);
                    },
                    20000);
                std::snprintf(name, sizeof name, "predictMacroblock 4:2:0 %s%s %s", kHalf[half],
                              avg ? " avg" : "", v.name);
                SimdReport(name,
                           SimdTimeNs([&] { p(mb.a, mb.a + 40, mb.a + 200, mb.src + 1, sCb, sCr); },
                                      20000),
                           one);
                std::snprintf(name, sizeof name, "  (16-sample and pair calls) %s%s", kHalf[half],
                              avg ? " avg" : "");
                SimdReport(name, apart, one);
            }
        // Skipped only when both kernels are shared with the first set; if either differs, both
        // are timed.
        if (later && k.addResidual == first.addResidual && k.putIntra == first.putIntra)
            continue;
        std::snprintf(name, sizeof name, "addResidual 8x8 %s", v.name);
        // The two timings are arguments of one call, so their order is unspecified. That does no
        // harm, as one works on m.a and the other on m.b. Each call adds to the output of the one
        // before.
        SimdReport(name, SimdTimeNs([&] { plain.addResidual(m.a, kPitch, m.residual); }, 20000),
                   SimdTimeNs([&] { k.addResidual(m.b, kPitch, m.residual); }, 20000));
        std::snprintf(name, sizeof name, "putIntra 8x8 %s", v.name);
        SimdReport(name, SimdTimeNs([&] { plain.putIntra(m.a, kPitch, m.residual); }, 20000),
                   SimdTimeNs([&] { k.putIntra(m.b, kPitch, m.residual); }, 20000));
    }
}

// The variant lists are fixed text, not read from the kernel sets, so a kernel added to a set has
// to be entered here by hand.
void ListMotion() {
    for (int wide = 1; wide >= 0; --wide)
        for (int half = 0; half < 4; ++half)
            for (int avg = 0; avg < 2; ++avg) {
                char name[48];
                std::snprintf(name, sizeof name, "motion predict %d %s%s", wide ? 16 : 8,
                              kHalf[half], avg ? " avg" : "");
                SimdListKernel(name, "plain, sse2, avx2");
            }
    for (int half = 0; half < 4; ++half)
        for (int avg = 0; avg < 2; ++avg) {
            char name[48];
            std::snprintf(name, sizeof name, "motion predictTwo %s%s", kHalf[half],
                          avg ? " avg" : "");
            SimdListKernel(name, "plain, sse2, avx2");
        }
    SimdListKernel("motion predictMacroblock", "plain, sse2, avx2");
    SimdListKernel("motion addResidual", "plain, sse2");
    SimdListKernel("motion putIntra", "plain, sse2");
}

} // namespace

// main calls the list function first, then the check, then with --bench the timing, even after a
// mismatch.
SIMDCHECK_REGISTER(motion, RunMotion, BenchMotion, ListMotion);

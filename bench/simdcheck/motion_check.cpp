// Motion compensation kernels: the SSE2 set against the plain set, every
// prediction (width, half-sample position, averaging; two planes at once
// against two 8-sample calls), the residual addition
// and the intra store, on random samples, pitches and row counts; exact
// comparison of the whole destination, guard bytes included.
#include "simdcheck.h"

#include <cstring>

#include "mpgmotion.h"

namespace {

constexpr int kPitch = 48;
constexpr int kArea = kPitch * 40;

const char* const kHalf[4] = {"full", "half y", "half x", "half xy"};

struct Buffers {
    alignas(16) uint8_t src[kArea];
    alignas(16) uint8_t a[kArea];
    alignas(16) uint8_t b[kArea];
    alignas(16) int16_t residual[64];
};

void Fill(SimdRng& rng, Buffers& m) {
    for (uint8_t& v : m.src)
        v = uint8_t(rng.Next());
    // A quarter of the pictures at the extremes, where rounding matters most.
    const bool extreme = rng.Range(0, 3) == 0;
    for (uint8_t& v : m.a)
        v = extreme ? uint8_t(rng.Range(0, 1) ? 255 : 0) : uint8_t(rng.Next());
    std::memcpy(m.b, m.a, sizeof m.a);
    for (int16_t& v : m.residual)
        v = int16_t(rng.Range(-600, 600));
}

bool Differs(const Buffers& m, const char* what, uint32_t seed, uint32_t n) {
    if (std::memcmp(m.a, m.b, sizeof m.a) == 0)
        return false;
    for (int i = 0; i < kArea; ++i)
        if (m.a[i] != m.b[i]) {
            std::printf("motion %s: seed %u iteration %u: byte %d (line %d, column %d) plain %u "
                        "sse2 %u\n",
                        what, seed, n, i, i / kPitch, i % kPitch, m.a[i], m.b[i]);
            break;
        }
    return true;
}

const MotionKernels& Sse2Set() {
    return MotionKernelsFor(kCpuMmx | kCpuSse2);
}

bool Present() {
    return SimdHas(kCpuMmx | kCpuSse2) && &Sse2Set() != &PlainMotionKernels();
}

bool RunMotion(uint32_t seed, uint32_t iterations) {
    if (iterations == 0)
        iterations = 20000;
    if (!Present()) {
        std::printf("  skipped: no SSE2 set on this processor\n");
        return true;
    }
    const MotionKernels& plain = PlainMotionKernels();
    const MotionKernels& sse2 = Sse2Set();
    SimdRng rng(seed);
    static Buffers m;
    for (uint32_t n = 0; n < iterations; ++n) {
        Fill(rng, m);
        // Every prediction in turn; field predictions read every other line.
        const int wide = int(n & 1), half = int(n >> 1 & 3), avg = int(n >> 3 & 1);
        const int rows = wide ? (rng.Range(0, 1) ? 16 : 8) : 4 << rng.Range(0, 2);
        const int step = rng.Range(1, 2);
        const int sp = kPitch * step, dp = kPitch * rng.Range(1, 2);
        const int src = rng.Range(0, kPitch - 17), dst = rng.Range(0, kPitch - 16);
        plain.predict[wide][half][avg](m.a + dst, dp, m.src + src, sp, rows / step);
        sse2.predict[wide][half][avg](m.b + dst, dp, m.src + src, sp, rows / step);
        char what[48];
        std::snprintf(what, sizeof what, "predict %d %s%s", wide ? 16 : 8, kHalf[half],
                      avg ? " average" : "");
        if (Differs(m, what, seed, n))
            return false;
        // Two planes at once against two 8-sample calls, into the left and
        // the right half of the destination.
        const int dA = rng.Range(0, 16), dB = 24 + rng.Range(0, 16);
        const int sA = rng.Range(0, kPitch - 17), sB = rng.Range(0, kPitch - 17);
        plain.predict[0][half][avg](m.a + dA, sp, m.src + sA, sp, rows / step);
        plain.predict[0][half][avg](m.a + dB, sp, m.src + sB, sp, rows / step);
        sse2.predictTwo[half][avg](m.b + dA, m.b + dB, m.src + sA, m.src + sB, sp, rows / step);
        std::snprintf(what, sizeof what, "predictTwo %s%s", kHalf[half], avg ? " average" : "");
        if (Differs(m, what, seed, n))
            return false;
        plain.addResidual(m.a + dst, dp, m.residual);
        sse2.addResidual(m.b + dst, dp, m.residual);
        if (Differs(m, "addResidual", seed, n))
            return false;
        plain.putIntra(m.a + dst, dp, m.residual);
        sse2.putIntra(m.b + dst, dp, m.residual);
        if (Differs(m, "putIntra", seed, n))
            return false;
    }
    return true;
}

void BenchMotion() {
    if (!Present())
        return;
    const MotionKernels& plain = PlainMotionKernels();
    const MotionKernels& sse2 = Sse2Set();
    SimdRng rng(1);
    static Buffers m;
    Fill(rng, m);
    for (int wide = 1; wide >= 0; --wide)
        for (int avg = 0; avg < 2; ++avg)
            for (int half = 0; half < 4; ++half) {
                const int rows = wide ? 16 : 8;
                const double p = SimdTimeNs(
                    [&] { plain.predict[wide][half][avg](m.a, kPitch, m.src + 1, kPitch, rows); },
                    20000);
                const double s = SimdTimeNs(
                    [&] { sse2.predict[wide][half][avg](m.b, kPitch, m.src + 1, kPitch, rows); },
                    20000);
                char name[48];
                std::snprintf(name, sizeof name, "predict %dx%d %s%s", wide ? 16 : 8, rows,
                              kHalf[half], avg ? " avg" : "");
                SimdReport(name, p, s);
            }
    // Two planes: the plain pair, and two 8-sample SSE2 calls, against one
    // SSE2 pair call.
    for (int avg = 0; avg < 2; ++avg)
        for (int half = 0; half < 4; ++half) {
            uint8_t* const dB = m.b + kPitch / 2;
            const uint8_t* const sB = m.src + kPitch / 2;
            const double two = SimdTimeNs(
                [&] {
                    sse2.predictTwo[half][avg](m.b, dB, m.src + 1, sB, kPitch, 8);
                },
                20000);
            const double p = SimdTimeNs(
                [&] {
                    plain.predictTwo[half][avg](m.a, m.a + kPitch / 2, m.src + 1, sB, kPitch, 8);
                },
                20000);
            const double s = SimdTimeNs(
                [&] {
                    sse2.predict[0][half][avg](m.b, kPitch, m.src + 1, kPitch, 8);
                    sse2.predict[0][half][avg](dB, kPitch, sB, kPitch, 8);
                },
                20000);
            char name[48];
            std::snprintf(name, sizeof name, "predictTwo 8x8 %s%s", kHalf[half],
                          avg ? " avg" : "");
            SimdReport(name, p, two);
            std::snprintf(name, sizeof name, "  (two sse2 calls) %s%s", kHalf[half],
                          avg ? " avg" : "");
            SimdReport(name, s, two);
        }
    SimdReport("addResidual 8x8",
               SimdTimeNs([&] { plain.addResidual(m.a, kPitch, m.residual); }, 20000),
               SimdTimeNs([&] { sse2.addResidual(m.b, kPitch, m.residual); }, 20000));
    SimdReport("putIntra 8x8", SimdTimeNs([&] { plain.putIntra(m.a, kPitch, m.residual); }, 20000),
               SimdTimeNs([&] { sse2.putIntra(m.b, kPitch, m.residual); }, 20000));
}

void ListMotion() {
    for (int wide = 1; wide >= 0; --wide)
        for (int half = 0; half < 4; ++half)
            for (int avg = 0; avg < 2; ++avg) {
                char name[48];
                std::snprintf(name, sizeof name, "motion predict %d %s%s", wide ? 16 : 8,
                              kHalf[half], avg ? " avg" : "");
                SimdListKernel(name, "plain, sse2");
            }
    for (int half = 0; half < 4; ++half)
        for (int avg = 0; avg < 2; ++avg) {
            char name[48];
            std::snprintf(name, sizeof name, "motion predictTwo %s%s", kHalf[half],
                          avg ? " avg" : "");
            SimdListKernel(name, "plain, sse2");
        }
    SimdListKernel("motion addResidual", "plain, sse2");
    SimdListKernel("motion putIntra", "plain, sse2");
}

} // namespace

SIMDCHECK_REGISTER(motion, RunMotion, BenchMotion, ListMotion);

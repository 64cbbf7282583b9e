// idct1180: IEEE 1180-1990 accuracy measurement of the IDCT variants.
//
// For each input range (-L..H) and sign, 10000 blocks of random samples from
// the procedure's generator are put through a double-precision forward DCT,
// rounded and clipped to [-2048, 2047]; the coefficients then go through a
// double-precision reference IDCT (rounded, clipped to [-256, 255]) and through
// the IDCT under test. Per pixel position the peak error, mean-square error and
// mean error are measured, and the means over all pixels. Limits: peak <= 1,
// worst pixel mse <= 0.06, overall mse <= 0.02, worst pixel |mean| <= 0.015,
// overall |mean| <= 0.0015; an all-zero block must give all zeros.
//
// The IDCT takes coefficients column-major (horizontal frequency u, vertical
// frequency v at 8u + v) and returns samples row-major.
#include "dct.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

const int kBlocks = 10000;

// The procedure's generator: uniform integers in [-lo, hi].
class Rand1180 {
public:
    long Next(long lo, long hi) {
        randx_ = (randx_ * 1103515245u) + 12345u;
        long i = long(randx_ & 0x7FFFFFFEu);
        double x = double(i) / double(0x7FFFFFFF);
        x *= double(lo + hi + 1);
        return long(x) - lo;
    }

private:
    uint32_t randx_ = 1;
};

struct Cosines {
    double c[8][8]; // c[x][u] = C(u)/2 * cos((2x + 1) u pi / 16)
    Cosines() {
        const double pi = std::acos(-1.0);
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                c[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2 * std::cos((2 * x + 1) * u * pi / 16);
    }
};

const Cosines kCos;

long RoundClip(double v, long lo, long hi) {
    long r = long(std::floor(v + 0.5));
    return r < lo ? lo : r > hi ? hi : r;
}

// in[y][x] -> out[v][u] (forward) or in[v][u] -> out[y][x] (inverse), in double.
void RefTransform(const double in[8][8], double out[8][8], bool inverse) {
    double tmp[8][8];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            double s = 0;
            for (int k = 0; k < 8; ++k)
                s += inverse ? kCos.c[j][k] * in[i][k] : kCos.c[k][j] * in[i][k];
            tmp[i][j] = s;
        }
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            double s = 0;
            for (int k = 0; k < 8; ++k)
                s += inverse ? kCos.c[i][k] * tmp[k][j] : kCos.c[k][i] * tmp[k][j];
            out[i][j] = s;
        }
}

struct Stats {
    long peak = 0;
    double pixelMse = 0, overallMse = 0, pixelMean = 0, overallMean = 0;
    bool Pass() const {
        return peak <= 1 && pixelMse <= 0.06 && overallMse <= 0.02 && pixelMean <= 0.015 &&
               overallMean <= 0.0015;
    }
};

struct Run {
    Stats stats;
    long outsideCondition = 0; // blocks with a row whose |sum| exceeds 8352
    bool variantsAgree = true;
};

Run Measure(long lo, long hi, int sign, CxDct& test, CxDct& other) {
    Rand1180 rng;
    long sumErr[64] = {}, sumSq[64] = {};
    Run run;
    for (int n = 0; n < kBlocks; ++n) {
        double samples[8][8], coefs[8][8], ref[8][8];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                samples[y][x] = double(sign * rng.Next(lo, hi));
        RefTransform(samples, coefs, false);
        int16_t block[64], copy[64];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                coefs[v][u] = double(RoundClip(coefs[v][u], -2048, 2047));
                block[8 * u + v] = int16_t(coefs[v][u]);
            }
        for (int r = 0; r < 8; ++r) {
            long rowSum = 0;
            for (int i = 0; i < 8; ++i)
                rowSum += std::labs(block[8 * r + i]);
            if (rowSum > 8352) {
                ++run.outsideCondition;
                break;
            }
        }
        RefTransform(coefs, ref, true);
        std::memcpy(copy, block, sizeof block);
        test.Transform(block);
        other.Transform(copy);
        run.variantsAgree = run.variantsAgree && !std::memcmp(block, copy, sizeof block);
        for (int i = 0; i < 64; ++i) {
            long e = block[i] - RoundClip(ref[i / 8][i % 8], -256, 255);
            run.stats.peak = std::labs(e) > run.stats.peak ? std::labs(e) : run.stats.peak;
            sumErr[i] += e;
            sumSq[i] += e * e;
        }
    }
    long totalErr = 0, totalSq = 0;
    for (int i = 0; i < 64; ++i) {
        double mse = double(sumSq[i]) / kBlocks, mean = std::fabs(double(sumErr[i])) / kBlocks;
        run.stats.pixelMse = mse > run.stats.pixelMse ? mse : run.stats.pixelMse;
        run.stats.pixelMean = mean > run.stats.pixelMean ? mean : run.stats.pixelMean;
        totalErr += sumErr[i];
        totalSq += sumSq[i];
    }
    run.stats.overallMse = double(totalSq) / (64.0 * kBlocks);
    run.stats.overallMean = std::fabs(double(totalErr)) / (64.0 * kBlocks);
    return run;
}

} // namespace

int main() {
    CxIdctPlain plain;
    CxIdctMmx mmx;
    struct Range {
        long lo, hi;
    } ranges[] = {{256, 255}, {5, 5}, {300, 300}};

    std::printf("IEEE 1180 IDCT accuracy, %d blocks per run (limits: peak 1, pixel mse 0.06,\n"
                "overall mse 0.02, pixel mean 0.015, overall mean 0.0015)\n\n",
                kBlocks);
    std::printf("%-11s %4s %5s %10s %11s %11s %12s %6s %12s\n", "range", "sign", "peak",
                "pixel mse", "overall mse", "pixel mean", "overall mean", "result", "plain==mmx");
    bool allPass = true;
    for (const Range& r : ranges) {
        for (int sign : {1, -1}) {
            Run run = Measure(r.lo, r.hi, sign, plain, mmx);
            char name[32];
            std::snprintf(name, sizeof name, "-%ld..%ld", r.lo, r.hi);
            std::printf("%-11s %4s %5ld %10.6f %11.6f %11.6f %12.7f %6s %12s\n", name,
                        sign > 0 ? "+" : "-", run.stats.peak, run.stats.pixelMse,
                        run.stats.overallMse, run.stats.pixelMean, run.stats.overallMean,
                        run.stats.Pass() ? "pass" : "FAIL", run.variantsAgree ? "yes" : "NO");
            if (run.outsideCondition)
                std::printf("            (%ld blocks have a row with |sum| > 8352)\n",
                            run.outsideCondition);
            allPass = allPass && run.stats.Pass() && run.variantsAgree;
        }
    }
    int16_t zero[64] = {}, zeroMmx[64] = {};
    plain.Transform(zero);
    mmx.Transform(zeroMmx);
    bool zeroOk = true;
    for (int i = 0; i < 64; ++i)
        zeroOk = zeroOk && zero[i] == 0 && zeroMmx[i] == 0;
    std::printf("\nall-zero input gives all-zero output: %s\n", zeroOk ? "yes" : "NO");
    std::printf("overall: %s\n", allPass && zeroOk ? "pass" : "FAIL");
    return allPass && zeroOk ? 0 : 1;
}

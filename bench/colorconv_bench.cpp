// Colour conversion speed: every converter pair on a 720x576 picture with the
// plain class, the MMX, SSE2 and AVX2 classes where there are, and libswscale converting
// the same pair (same size, point chroma sampling), in one run. Prints
// megapixels per second and the ratios of the plain class and of the SIMD
// class the factory picks to libswscale.
//
//   colorconv_bench [--rounds N] [--only PAIR] [--markdown]
//
// --only times one pair (its name as printed, e.g. 420->RGB32), for profiling;
// --markdown prints the results as a Markdown table (bench/colorconv_readme.py
// puts it into bench/README.md).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "colorfmt.h"
#include "xlib.h"

#if LM_HAVE_SWSCALE
extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#endif

namespace {

constexpr uint32_t kWidth = 720, kHeight = 576;

struct Pair {
    const char* name;
    uint32_t src, dst;
    int swsSrc, swsDst; // AVPixelFormat values
};

#if LM_HAVE_SWSCALE
#define SWS(x) AV_PIX_FMT_##x
#else
#define SWS(x) -1
#endif

// CF_RGB32 is B G R x (BGRA/BGR0 in libswscale's terms), CF_RGB24 B G R
// (BGR24), the 16-bit formats little-endian words; YV12 is 4:2:0 planar with
// the chroma planes swapped.
const Pair kPairs[] = {
    {"420->RGB32", CF_YUV420, CF_RGB32, SWS(YUV420P), SWS(BGRA)},
    {"422->RGB32", CF_YUV422, CF_RGB32, SWS(YUV422P), SWS(BGRA)},
    {"444->RGB32", CF_YUV444, CF_RGB32, SWS(YUV444P), SWS(BGRA)},
    {"420->RGB24", CF_YUV420, CF_RGB24, SWS(YUV420P), SWS(BGR24)},
    {"422->RGB24", CF_YUV422, CF_RGB24, SWS(YUV422P), SWS(BGR24)},
    {"444->RGB24", CF_YUV444, CF_RGB24, SWS(YUV444P), SWS(BGR24)},
    {"420->RGB565", CF_YUV420, CF_RGB565, SWS(YUV420P), SWS(RGB565LE)},
    {"422->RGB565", CF_YUV422, CF_RGB565, SWS(YUV422P), SWS(RGB565LE)},
    {"444->RGB565", CF_YUV444, CF_RGB565, SWS(YUV444P), SWS(RGB565LE)},
    {"420->RGB555", CF_YUV420, CF_RGB555, SWS(YUV420P), SWS(RGB555LE)},
    {"422->RGB555", CF_YUV422, CF_RGB555, SWS(YUV422P), SWS(RGB555LE)},
    {"444->RGB555", CF_YUV444, CF_RGB555, SWS(YUV444P), SWS(RGB555LE)},
    {"420->YUY2", CF_YUV420, CF_YUY2, SWS(YUV420P), SWS(YUYV422)},
    {"422->YUY2", CF_YUV422, CF_YUY2, SWS(YUV422P), SWS(YUYV422)},
    {"444->YUY2", CF_YUV444, CF_YUY2, SWS(YUV444P), SWS(YUYV422)},
    {"420->UYVY", CF_YUV420, CF_UYVY, SWS(YUV420P), SWS(UYVY422)},
    {"422->UYVY", CF_YUV422, CF_UYVY, SWS(YUV422P), SWS(UYVY422)},
    {"444->UYVY", CF_YUV444, CF_UYVY, SWS(YUV444P), SWS(UYVY422)},
    {"420->YV12", CF_YUV420, CF_YV12, SWS(YUV420P), SWS(YUV420P)},
    {"422->YV12", CF_YUV422, CF_YV12, SWS(YUV422P), SWS(YUV420P)},
    {"444->YV12", CF_YUV444, CF_YV12, SWS(YUV444P), SWS(YUV420P)},
    {"RGB32->420", CF_RGB32, CF_YUV420, SWS(BGRA), SWS(YUV420P)},
    {"RGB32->422", CF_RGB32, CF_YUV422, SWS(BGRA), SWS(YUV422P)},
    {"RGB32->444", CF_RGB32, CF_YUV444, SWS(BGRA), SWS(YUV444P)},
    {"RGB24->420", CF_RGB24, CF_YUV420, SWS(BGR24), SWS(YUV420P)},
    {"RGB24->422", CF_RGB24, CF_YUV422, SWS(BGR24), SWS(YUV422P)},
    {"RGB24->444", CF_RGB24, CF_YUV444, SWS(BGR24), SWS(YUV444P)},
};

bool Planar(uint32_t f) {
    return f == CF_YUV420 || f == CF_YUV422 || f == CF_YUV444;
}

uint32_t BytesPerPixel(uint32_t f) {
    switch (f) {
    case CF_RGB32:
        return 4;
    case CF_RGB24:
        return 3;
    case CF_RGB565:
    case CF_RGB555:
    case CF_YUY2:
    case CF_UYVY:
        return 2;
    default:
        return 1;
    }
}

// Plane pointers and strides of one side of a conversion, in the layout the
// converters use (and the same memory handed to libswscale).
struct Side {
    std::vector<uint8_t> plane[3];
    uint8_t* ptr[3] = {};
    int32_t stride[3] = {};

    Side(uint32_t fmt, uint32_t seed) {
        auto make = [&](int i, int32_t stride_, uint32_t lines) {
            plane[i].resize(size_t(stride_) * lines);
            for (size_t k = 0; k < plane[i].size(); ++k)
                plane[i][k] = uint8_t((k * 2654435761u + seed * 40503u) >> 13);
            ptr[i] = plane[i].data();
            stride[i] = stride_;
        };
        if (Planar(fmt)) {
            const bool halfX = fmt != CF_YUV444, halfY = fmt == CF_YUV420;
            make(0, kWidth, kHeight);
            make(1, halfX ? kWidth / 2 : kWidth, halfY ? kHeight / 2 : kHeight);
            make(2, halfX ? kWidth / 2 : kWidth, halfY ? kHeight / 2 : kHeight);
        } else if (fmt == CF_YV12) {
            make(0, kWidth, kHeight * 3 / 2);
            // Cr then Cb after the luma plane, each stride width/2.
            ptr[2] = ptr[0] + kWidth * kHeight;                        // Cr ("V")
            ptr[1] = ptr[0] + kWidth * kHeight + kWidth * kHeight / 4; // Cb ("U")
            stride[1] = stride[2] = kWidth / 2;
        } else {
            make(0, int32_t(kWidth * BytesPerPixel(fmt)), kHeight);
        }
    }
};

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The five contenders of one pair: plain, MMX, SSE2, AVX2, libswscale. Each
// is a callable converting the whole picture, or absent.
struct Contenders {
    // kSws: libswscale with every instruction set of the machine; kSwsSse2:
    // libswscale limited to what our SSE2 classes may use (MMX to SSE2).
    static constexpr int kCount = 6, kSws = 4, kSwsSse2 = 5;
    std::function<void()> run[kCount];
    CxColorConverter* converters[4] = {};
#if LM_HAVE_SWSCALE
    SwsContext* sws = nullptr;
    SwsContext* swsSse2 = nullptr;
    const uint8_t* swsSrc[4] = {};
    uint8_t* swsDst[4] = {};
    int swsSrcStride[4] = {}, swsDstStride[4] = {};
#endif
    ColorConvertParams params{};

    Contenders(const Pair& pair, Side& s, Side& d) {
        params.srcFormat = pair.src;
        params.dstFormat = pair.dst;
        for (int i = 0; i < 3; ++i) {
            params.srcPlanes[i] = s.ptr[i];
            params.dstPlanes[i] = d.ptr[i];
        }
        params.width = kWidth;
        params.height = kHeight;
        params.srcStride = s.stride[0];
        params.dstStride = d.stride[0];
        const ColorConverterVariant variants[4] = {kColorConvertPlain, kColorConvertMmx,
                                                   kColorConvertSse2, kColorConvertAvx2};
        for (int v = 0; v < 4; ++v) {
            CxColorConverter* c = CreateColorConverterVariant(pair.src, pair.dst, variants[v]);
            converters[v] = c;
            if (c)
                run[v] = [this, c] { c->Convert(params); };
        }
#if LM_HAVE_SWSCALE
        sws = sws_getContext(kWidth, kHeight, AVPixelFormat(pair.swsSrc), kWidth, kHeight,
                             AVPixelFormat(pair.swsDst), SWS_POINT, nullptr, nullptr, nullptr);
        if (sws) {
            // For YV12, Side put the Cb ("U") plane second, as libswscale wants.
            for (int i = 0; i < 3; ++i) {
                swsSrc[i] = s.ptr[i];
                swsSrcStride[i] = s.stride[i];
                swsDst[i] = d.ptr[i];
                swsDstStride[i] = d.stride[i];
            }
            run[kSws] = [this] {
                sws_scale(sws, swsSrc, swsSrcStride, 0, kHeight, swsDst, swsDstStride);
            };
        }
        // libswscale picks its kernels when the context is made, from the
        // flags in force then.
        av_force_cpu_flags(AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE |
                           AV_CPU_FLAG_SSE2 | AV_CPU_FLAG_CMOV);
        swsSse2 = sws_getContext(kWidth, kHeight, AVPixelFormat(pair.swsSrc), kWidth, kHeight,
                                 AVPixelFormat(pair.swsDst), SWS_POINT, nullptr, nullptr, nullptr);
        av_force_cpu_flags(-1);
        if (sws && swsSse2)
            run[kSwsSse2] = [this] {
                sws_scale(swsSse2, swsSrc, swsSrcStride, 0, kHeight, swsDst, swsDstStride);
            };
#endif
    }
    ~Contenders() {
        for (CxColorConverter* c : converters)
            if (c)
                c->Release();
#if LM_HAVE_SWSCALE
        sws_freeContext(sws);
        sws_freeContext(swsSse2);
#endif
    }

    // Seconds per picture of each contender (0 when absent): best of
    // `rounds` rounds of a few calls, the contenders taking turns in every
    // round so that load from elsewhere on the machine hits them alike.
    void Time(int rounds, double seconds[kCount]) {
        for (int k = 0; k < kCount; ++k) {
            seconds[k] = run[k] ? 1e30 : 0;
            if (run[k])
                run[k](); // warm caches and lazy set-up
        }
        for (int r = 0; r < rounds; ++r)
            for (int k = 0; k < kCount; ++k) {
                if (!run[k])
                    continue;
                const int calls = 5;
                const double t0 = Now();
                for (int i = 0; i < calls; ++i)
                    run[k]();
                const double t = (Now() - t0) / calls;
                if (t < seconds[k])
                    seconds[k] = t;
            }
    }
};

double Mpix(double seconds) {
    return seconds > 0 ? kWidth * kHeight / seconds / 1e6 : 0;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    const char* only = nullptr;
    bool markdown = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
            only = argv[++i];
        } else if (!std::strcmp(argv[i], "--markdown")) {
            markdown = true;
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--only PAIR] [--markdown]\n", argv[0]);
            return 2;
        }
    }
    // The system information: the AVX2 classes run only where it has AVX2.
    if (CxLibraryStart() != 0) {
        std::fprintf(stderr, "colorconv_bench: the core library did not start\n");
        return 1;
    }
#if !LM_HAVE_SWSCALE
    std::printf("libswscale not available: its column stays empty\n");
#endif
    if (markdown) {
        std::printf("| pair | plain | mmx | sse2 | avx2 | libswscale | libswscale to SSE2 | "
                    "sse2 / libswscale | avx2 / libswscale | sse2 / libswscale to SSE2 |\n");
        std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
    } else {
        std::printf("%ux%u, megapixels per second (best of %d rounds)\n", kWidth, kHeight,
                    rounds);
        std::printf("%-12s %8s %8s %8s %8s %10s %10s %10s %10s %10s %10s\n", "pair", "plain",
                    "mmx", "sse2", "avx2", "libswscale", "sws-sse2", "plain/sws", "sse2/sws",
                    "simd/sws", "sse2/s-sse2");
    }
    for (const Pair& pair : kPairs) {
        if (only && std::strcmp(only, pair.name))
            continue;
        Side s(pair.src, 1), d(pair.dst, 2);
        Contenders contenders(pair, s, d);
        double seconds[Contenders::kCount];
        contenders.Time(rounds, seconds);
        const double plain = Mpix(seconds[0]), mmx = Mpix(seconds[1]), sse2 = Mpix(seconds[2]),
                     avx2 = Mpix(seconds[3]), sws = Mpix(seconds[Contenders::kSws]),
                     swsSse2 = Mpix(seconds[Contenders::kSwsSse2]);
        if (markdown) {
            std::printf("| %s | %.0f |", pair.name, plain);
            for (double v : {mmx, sse2, avx2, sws, swsSse2})
                v > 0 ? std::printf(" %.0f |", v) : std::printf(" - |");
            for (double v : {sse2, avx2})
                v > 0 && sws > 0 ? std::printf(" %.2f |", v / sws) : std::printf(" - |");
            sse2 > 0 && swsSse2 > 0 ? std::printf(" %.2f |", sse2 / swsSse2) : std::printf(" - |");
            std::printf("\n");
            continue;
        }
        // The class the factory picks on this machine.
        const double simd = avx2 > 0 ? avx2 : sse2 > 0 ? sse2 : mmx;
        std::printf("%-12s %8.1f ", pair.name, plain);
        for (double v : {mmx, sse2, avx2})
            v > 0 ? std::printf("%8.1f ", v) : std::printf("%8s ", "-");
        std::printf("%10.1f %10.1f %9.2fx ", sws, swsSse2, sws > 0 ? plain / sws : 0);
        for (double v : {sse2, simd})
            v > 0 && sws > 0 ? std::printf("%9.2fx ", v / sws) : std::printf("%10s ", "-");
        sse2 > 0 && swsSse2 > 0 ? std::printf("%9.2fx ", sse2 / swsSse2)
                                : std::printf("%10s ", "-");
        std::printf("\n");
    }
    return 0;
}

// Whole-stream decoding speed: our engine (plain and MMX paths) beside
// libavcodec's mpeg2video decoder and libmpeg2, in one run, from memory, with
// no output conversion. Each round decodes the whole stream once with every
// decoder in turn; the best round of each is reported as pictures per second,
// with the ratio ours / peer.
//
// Our timing includes cutting the stream into units and the sync rule of the
// filter's decode context (fed in pieces of --piece bytes, as media samples
// arrive), decoding through its decompressor; the peers get the
// raw buffer (libavcodec through its parser, libmpeg2 through mpeg2_buffer).
// Decoder construction is outside the timed region for all.
//
//   decode_bench [--rounds N] [--piece BYTES] [--only NAME] [--check]
//                [--peers-plain] [--precut] [--chain yuy2|yv12|rgb32] STREAM.m2v
//
// --piece sets the size of the pieces given to the queue (default 65536).
// --precut cuts the units before timing, so ours times the engine alone.
// --only ours-plain|ours-mmx|avcodec|libmpeg2 times one decoder (profiling).
// --check compares our pictures with libavcodec's (PSNR) before timing.
// --peers-plain turns the peers' SIMD off (av_force_cpu_flags(0),
// mpeg2_accel(0)) for a like-for-like view of the plain paths.
// --chain FORMAT times the whole chain as the filter runs it: ours decodes
// and converts every delivered picture into an output buffer of FORMAT
// (RGB32 bottom-up, as renderers take it), libavcodec's pictures go through
// libswscale into the same layout; libmpeg2 is left out.
//
// The timed calls are the functions named *Run::Decode*, kept out of line so
// that callgrind can count them alone (--toggle-collect='*Run::Decode*').
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DecodeContext.h"
#include "mviddec.h"
#include "xlib.h"

#if LM_HAVE_AVCODEC && LM_HAVE_AVUTIL
#define LM_BENCH_AVCODEC 1
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
}
#if LM_HAVE_SWSCALE
#define LM_BENCH_SWSCALE 1
extern "C" {
#include <libswscale/swscale.h>
}
#endif
#endif

#if LM_HAVE_MPEG2
#define LM_BENCH_MPEG2 1
extern "C" {
#include <mpeg2dec/mpeg2.h>
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

bool ReadFile(const char* path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Called with each picture a decoder releases (display order); planes are
// Y, Cb, Cr of a 4:2:0 picture with the given pitches.
struct PictureSink {
    virtual ~PictureSink() = default;
    virtual void Picture(const uint8_t* const planes[3], const int pitches[3], int width,
                         int height) = 0;
};

// ---- output formats of --chain -----------------------------------------------

enum class Chain { kNone, kYuy2, kYv12, kRgb32 };

struct ChainFormat {
    const char* name;
    uint32_t compression; // biCompression
    uint16_t bits;        // biBitCount
};

ChainFormat FormatOf(Chain c) {
    switch (c) {
    case Chain::kYv12:
        return {"yv12", MAKEFOURCC('Y', 'V', '1', '2'), 12};
    case Chain::kRgb32:
        return {"rgb32", 0, 32};
    case Chain::kYuy2:
        return {"yuy2", MAKEFOURCC('Y', 'U', 'Y', '2'), 16};
    default:
        return {"none", MAKEFOURCC('Y', 'U', 'Y', '2'), 16};
    }
}

size_t OutputBytes(Chain c, int32_t w, int32_t h) {
    const size_t pixels = size_t(w) * size_t(h);
    return c == Chain::kYv12 ? pixels + pixels / 2 : pixels * (FormatOf(c).bits / 8);
}

// ---- our engine -------------------------------------------------------------

// Ours runs as the filter does: the decode context cuts the pieces into
// units, applies the sync rule and decodes each unit through the
// decompressor; with a chain format it converts every picture the filter
// would deliver into the output buffer.
class OursRun {
public:
    OursRun(bool mmx, uint32_t piece, const std::vector<uint8_t>& s, Chain chain = Chain::kNone)
        : piece(piece), chain(chain), context(65536, 0, 0) {
        SequenceInfo info{};
        ParseSequenceInfo(s.data(), s.data() + s.size(), info);
        int32_t w = (info.width + 15) & ~15, h = (info.height + 15) & ~15;
        if (w == 0 || h == 0 || w > kMaxPictureWidth || h > kMaxPictureHeight) {
            w = kMaxPictureWidth;
            h = kMaxPictureHeight;
        }
        VideoBitmapHeader in{}, out{};
        in.bmi.biSize = 40;
        in.bmi.biWidth = w;
        in.bmi.biHeight = h;
        out.bmi = in.bmi;
        out.bmi.biPlanes = 1;
        out.bmi.biBitCount = FormatOf(chain).bits;
        out.bmi.biCompression = FormatOf(chain).compression;
        if (chain != Chain::kNone)
            output.assign(OutputBytes(chain, w, h), 0);
        const uint32_t saved = CxSystemInfo.cpuFeatures;
        if (!mmx)
            CxSystemInfo.cpuFeatures &= ~kCpuMmx;
        HRESULT hr = context.Begin(in, out);
        if (hr == S_OK)
            hr = context.Configure(in, out, RECT{0, 0, w, h});
        engine.reset(new MpegVideoDecoder(0, 0, 1));
        CxSystemInfo.cpuFeatures = saved;
        if (hr != S_OK || !engine) {
            std::fprintf(stderr, "decode_bench: the decoder did not start\n");
            std::exit(1);
        }
    }

    // Returns the number of pictures decoded; failed counts decodes that
    // failed. The sink sees every picture the filter would deliver.
    __attribute__((noinline)) uint32_t Decode(const std::vector<uint8_t>& s, uint32_t& failed,
                                              PictureSink* sink) {
        ForEachUnit(s, [&](bool held) {
            context.DecodeNext(nullptr);
            if (held)
                return;
            if (chain != Chain::kNone)
                context.DecodeNext(output.data());
            const PictureBuffer* picture = context.ReleasedPicture();
            if (sink && picture) {
                const int cp = picture->stride >> 1;
                const int pitches[3] = {picture->stride, cp, cp};
                sink->Picture(picture->planes, pitches, picture->width, picture->height);
            }
        });
        const DecodeContext::Counters c = context.GetCounters();
        failed = c.failed;
        return c.decoded;
    }

    // Cuts the stream into the units the context selects (untimed), for
    // DecodeUnits.
    void Cut(const std::vector<uint8_t>& s, std::vector<std::vector<uint8_t>>& units) {
        ForEachUnit(s, [&](bool) {
            const uint8_t* start;
            uint32_t length;
            if (context.SelectedUnit(&start, &length))
                units.emplace_back(start, start + length);
            context.DecodeNext(nullptr);
        });
    }

    // The engine alone on units cut before.
    __attribute__((noinline)) uint32_t DecodeUnits(const std::vector<std::vector<uint8_t>>& units,
                                                   uint32_t& failed) {
        uint32_t decoded = 0;
        failed = 0;
        for (const std::vector<uint8_t>& u : units) {
            engine->SetInput(u.data(), static_cast<uint32_t>(u.size()));
            PictureBuffer picture{};
            if (engine->DecodePicture(picture))
                ++decoded;
            else
                ++failed;
        }
        return decoded;
    }

private:
    // Feeds the stream to the context in pieces and calls unit(held) for
    // every unit it selects; the call decodes (or consumes) it.
    template <class F> void ForEachUnit(const std::vector<uint8_t>& s, F unit) {
        auto drain = [&] {
            uint32_t type;
            int64_t timeStamp;
            bool held, discontinuity;
            while (context.NextPicture(&type, &timeStamp, &held, &discontinuity))
                unit(held);
        };
        for (size_t at = 0; at < s.size();) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, s.size() - at));
            at += context.Append(s.data() + at, n);
            drain();
        }
        context.SetEndOfStream();
        drain();
    }

    uint32_t piece;
    Chain chain;
    std::vector<uint8_t> output;
    DecodeContext context;
    std::unique_ptr<MpegVideoDecoder> engine; // for --precut
};

// ---- libavcodec -------------------------------------------------------------

#if LM_BENCH_AVCODEC
class AvcodecRun {
public:
    // mpeg1: the stream has no sequence extension, so the MPEG-1 decoder.
    explicit AvcodecRun(bool mpeg1, Chain chain = Chain::kNone) : chain(chain) {
        const AVCodecID id = mpeg1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO;
        const AVCodec* codec = avcodec_find_decoder(id);
        ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        ctx->thread_type = 0;
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            std::fprintf(stderr, "decode_bench: avcodec_open2 failed\n");
            std::exit(1);
        }
        parser = av_parser_init(id);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
    }
    ~AvcodecRun() {
#if LM_BENCH_SWSCALE
        sws_freeContext(sws);
#endif
        av_frame_free(&frame);
        av_packet_free(&packet);
        av_parser_close(parser);
        avcodec_free_context(&ctx);
    }

    __attribute__((noinline)) uint32_t Decode(const std::vector<uint8_t>& s, PictureSink* sink) {
        uint32_t decoded = 0;
        auto receive = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                ++decoded;
                if (chain != Chain::kNone)
                    Convert();
                if (sink) {
                    const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
                    const int pitches[3] = {frame->linesize[0], frame->linesize[1],
                                            frame->linesize[2]};
                    sink->Picture(planes, pitches, frame->width, frame->height);
                }
                av_frame_unref(frame);
            }
        };
        const uint8_t* p = s.data();
        size_t left = s.size();
        // Once the data is used up, calls with no data flush the parser's
        // last picture; the first such call that returns nothing ends it.
        for (;;) {
            const bool flushing = left == 0;
            const int n = av_parser_parse2(parser, ctx, &packet->data, &packet->size, p,
                                           static_cast<int>(std::min<size_t>(left, 1 << 30)),
                                           AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            p += n;
            left -= static_cast<size_t>(n);
            if (packet->size) {
                avcodec_send_packet(ctx, packet);
                receive();
            } else if (flushing) {
                break;
            }
        }
        avcodec_send_packet(ctx, nullptr);
        receive();
        return decoded;
    }

    // Whether --chain can run: libswscale is there.
    static bool CanConvert() {
#if LM_BENCH_SWSCALE
        return true;
#else
        return false;
#endif
    }

private:
    // The frame through libswscale into the layout ours writes: YUY2, YV12
    // (Y, then Cr, then Cb) or RGB32 B G R x bottom-up (a negative stride
    // from the last line).
    void Convert() {
#if LM_BENCH_SWSCALE
        const int w = frame->width, h = frame->height;
        const AVPixelFormat dstFormat = chain == Chain::kYuy2   ? AV_PIX_FMT_YUYV422
                                        : chain == Chain::kYv12 ? AV_PIX_FMT_YUV420P
                                                                : AV_PIX_FMT_BGR0;
        sws = sws_getCachedContext(sws, w, h, AVPixelFormat(frame->format), w, h, dstFormat,
                                   SWS_POINT, nullptr, nullptr, nullptr);
        if (!sws)
            return;
        output.resize(OutputBytes(chain, w, h));
        uint8_t* planes[4] = {output.data(), nullptr, nullptr, nullptr};
        int strides[4] = {0, 0, 0, 0};
        if (chain == Chain::kYuy2) {
            strides[0] = 2 * w;
        } else if (chain == Chain::kYv12) {
            strides[0] = w;
            strides[1] = strides[2] = w / 2;
            planes[2] = output.data() + size_t(w) * h;             // Cr
            planes[1] = planes[2] + size_t(w / 2) * size_t(h / 2); // Cb
        } else {
            strides[0] = -4 * w;
            planes[0] = output.data() + size_t(4) * w * (h - 1);
        }
        sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides);
#endif
    }

    Chain chain;
    std::vector<uint8_t> output;
#if LM_BENCH_SWSCALE
    SwsContext* sws = nullptr;
#endif
private:
    AVCodecContext* ctx = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};
#endif

// ---- libmpeg2 ---------------------------------------------------------------

#if LM_BENCH_MPEG2
class Mpeg2Run {
public:
    Mpeg2Run() : dec(mpeg2_init()) {}
    ~Mpeg2Run() { mpeg2_close(dec); }

    // Pictures counted as their headers are parsed; every one is decoded,
    // the last when the sequence end code (or the end of data) is reached.
    __attribute__((noinline)) uint32_t Decode(const std::vector<uint8_t>& s) {
        uint32_t pictures = 0;
        bool fed = false;
        for (;;) {
            switch (mpeg2_parse(dec)) {
            case STATE_BUFFER:
                if (fed)
                    return pictures;
                mpeg2_buffer(dec, const_cast<uint8_t*>(s.data()),
                             const_cast<uint8_t*>(s.data() + s.size()));
                fed = true;
                break;
            case STATE_PICTURE:
                ++pictures;
                break;
            case STATE_END:
            case STATE_INVALID_END:
                return pictures;
            default:
                break;
            }
        }
    }

private:
    mpeg2dec_t* dec;
};
#endif

// ---- picture check ----------------------------------------------------------

struct Collector : PictureSink {
    std::vector<std::vector<uint8_t>> pictures;
    int width = 0, height = 0;
    void Picture(const uint8_t* const planes[3], const int pitches[3], int w, int h) override {
        width = w;
        height = h;
        std::vector<uint8_t> p;
        p.reserve(size_t(w) * h * 3 / 2);
        for (int c = 0; c < 3; ++c) {
            const int cw = c ? (w + 1) / 2 : w, ch = c ? (h + 1) / 2 : h;
            for (int y = 0; y < ch; ++y)
                p.insert(p.end(), planes[c] + y * pitches[c], planes[c] + y * pitches[c] + cw);
        }
        pictures.push_back(std::move(p));
    }
};

// Our pictures against libavcodec's, in display order. Ours holds the last
// anchor back (no flush picture is fed), so one picture fewer is compared.
bool CheckPictures(const std::vector<uint8_t>& s, bool mmx, bool mpeg1) {
#if LM_BENCH_AVCODEC
    Collector ours, peer;
    uint32_t failed;
    OursRun(mmx, 65536, s).Decode(s, failed, &ours);
    AvcodecRun(mpeg1).Decode(s, &peer);
    const size_t n = std::min(ours.pictures.size(), peer.pictures.size());
    double worst = 1e9;
    size_t exact = 0, worstAt = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto& a = ours.pictures[i];
        const auto& b = peer.pictures[i];
        if (a.size() != b.size()) {
            std::printf("check (%s): picture %zu differs in size\n", mmx ? "mmx" : "plain", i);
            return false;
        }
        double sse = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            const int d = a[k] - b[k];
            sse += d * d;
        }
        if (sse == 0)
            ++exact;
        const double psnr = sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / sse);
        if (psnr < worst) {
            worst = psnr;
            worstAt = i;
        }
    }
    std::printf("check (%s): %zu pictures compared with libavcodec, %zu identical, "
                "lowest PSNR %.2f dB (picture %zu), %u failed decodes\n",
                mmx ? "mmx" : "plain", n, exact, n ? worst : 0.0, worstAt, failed);
    return n > 0 && failed == 0 && worst > 40.0;
#else
    (void)s;
    (void)mmx;
    (void)mpeg1;
    std::printf("check: libavcodec not available\n");
    return true;
#endif
}

// ---- driver -----------------------------------------------------------------

struct Result {
    const char* name;
    bool available;
    double best = 1e30; // seconds
    uint32_t pictures = 0;
};

void Usage() {
    std::fprintf(stderr, "usage: decode_bench [--rounds N] [--piece BYTES] "
                         "[--only ours-plain|ours-mmx|avcodec|libmpeg2] [--check] "
                         "[--peers-plain] [--precut] [--chain yuy2|yv12|rgb32] STREAM\n");
}

// An MPEG-1 stream has no extension start code (00 00 01 B5) before its
// first picture.
bool IsMpeg1(const std::vector<uint8_t>& s) {
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
            continue;
        if (s[i + 3] == 0xB5)
            return false;
        if (s[i + 3] == 0x00)
            return true;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    uint32_t piece = 65536;
    bool check = false, peersPlain = false, precut = false;
    Chain chain = Chain::kNone;
    std::string only;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--piece" && i + 1 < argc)
            piece = static_cast<uint32_t>(std::max(1, std::atoi(argv[++i])));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--check")
            check = true;
        else if (a == "--peers-plain")
            peersPlain = true;
        else if (a == "--precut")
            precut = true;
        else if (a == "--chain" && i + 1 < argc) {
            const std::string f = argv[++i];
            chain = f == "yuy2"    ? Chain::kYuy2
                    : f == "yv12"  ? Chain::kYv12
                    : f == "rgb32" ? Chain::kRgb32
                                   : Chain::kNone;
            if (chain == Chain::kNone) {
                Usage();
                return 2;
            }
        } else if (!a.empty() && a[0] != '-' && !path)
            path = argv[i];
        else {
            Usage();
            return 2;
        }
    }
    if (!path) {
        Usage();
        return 2;
    }
    std::vector<uint8_t> stream;
    if (!ReadFile(path, stream) || stream.empty()) {
        std::fprintf(stderr, "decode_bench: cannot read %s\n", path);
        return 1;
    }
    if (CxLibraryStart() != 0) {
        std::fprintf(stderr, "decode_bench: the core library did not start\n");
        return 1;
    }
    const bool hasMmx = (CxSystemInfo.cpuFeatures & kCpuMmx) != 0;
    const bool mpeg1 = IsMpeg1(stream);
    if (chain != Chain::kNone && precut) {
        std::fprintf(stderr, "decode_bench: --chain and --precut exclude each other\n");
        return 2;
    }
#if LM_BENCH_AVCODEC
    if (peersPlain)
        av_force_cpu_flags(0);
#endif
#if LM_BENCH_MPEG2
    mpeg2_accel(peersPlain ? 0 : MPEG2_ACCEL_DETECT);
#endif

    Result results[] = {
        {"ours-plain", true},
        {"ours-mmx", hasMmx},
#if LM_BENCH_AVCODEC
        {"avcodec", chain == Chain::kNone || AvcodecRun::CanConvert()},
#else
        {"avcodec", false},
#endif
#if LM_BENCH_MPEG2
        {"libmpeg2", chain == Chain::kNone},
#else
        {"libmpeg2", false},
#endif
    };
    for (Result& r : results)
        if (!only.empty() && only != r.name)
            r.available = false;

    int status = 0;
    try {
        if (check) {
            if (!CheckPictures(stream, false, mpeg1))
                status = 1;
            if (hasMmx && !CheckPictures(stream, true, mpeg1))
                status = 1;
        }
        // Rounds interleave the decoders so that drift in the machine's
        // speed touches all alike.
        for (int round = 0; round < rounds; ++round) {
            for (int d = 0; d < 4; ++d) {
                Result& r = results[d];
                if (!r.available)
                    continue;
                uint32_t pictures = 0, failed = 0;
                Clock::time_point t0, t1;
                if (d < 2) {
                    OursRun run(d == 1, piece, stream, chain);
                    if (precut) {
                        std::vector<std::vector<uint8_t>> units;
                        run.Cut(stream, units);
                        t0 = Clock::now();
                        pictures = run.DecodeUnits(units, failed);
                        t1 = Clock::now();
                    } else {
                        t0 = Clock::now();
                        pictures = run.Decode(stream, failed, nullptr);
                        t1 = Clock::now();
                    }
                    if (failed && round == 0)
                        std::fprintf(stderr, "decode_bench: %s: %u pictures failed\n", r.name,
                                     failed);
                }
#if LM_BENCH_AVCODEC
                if (d == 2) {
                    AvcodecRun run(mpeg1, chain);
                    t0 = Clock::now();
                    pictures = run.Decode(stream, nullptr);
                    t1 = Clock::now();
                }
#endif
#if LM_BENCH_MPEG2
                if (d == 3) {
                    Mpeg2Run run;
                    t0 = Clock::now();
                    pictures = run.Decode(stream);
                    t1 = Clock::now();
                }
#endif
                r.best = std::min(r.best, std::chrono::duration<double>(t1 - t0).count());
                r.pictures = pictures;
            }
        }
    } catch (const CxException& e) {
        std::fprintf(stderr, "decode_bench: engine failed with error 0x%08X\n", e.code);
        CxLibraryStop();
        return 1;
    }

    std::printf("stream %s: %zu bytes, best of %d rounds, single thread%s; ours %s\n", path,
                stream.size(), rounds, peersPlain ? ", peers without SIMD" : "",
                precut ? "on units cut before timing" : "through the decode context");
    if (chain != Chain::kNone)
        std::printf("chain: decode and convert into %s (libavcodec + libswscale)\n",
                    FormatOf(chain).name);
    std::printf("%-11s %9s %10s %10s\n", "decoder", "pictures", "best ms", "pict/s");
    for (const Result& r : results) {
        if (!r.available) {
            std::printf("%-11s %9s\n", r.name, "-");
            continue;
        }
        std::printf("%-11s %9u %10.1f %10.1f\n", r.name, r.pictures, r.best * 1e3,
                    r.pictures / r.best);
    }
    // Ratios of pictures per second, ours over each peer (above 1: ours faster).
    for (int o = 0; o < 2; ++o) {
        for (int p = 2; p < 4; ++p) {
            const Result& a = results[o];
            const Result& b = results[p];
            if (!a.available || !b.available || !a.pictures || !b.pictures)
                continue;
            std::printf("ratio %-10s / %-9s %6.2f\n", a.name, b.name,
                        (a.pictures / a.best) / (b.pictures / b.best));
        }
    }
    for (int p = 2; p < 4; ++p) {
        const Result& b = results[p];
        if (b.available && results[0].available && b.pictures != results[0].pictures)
            std::printf("note: %s decoded %u pictures, ours %u\n", b.name, b.pictures,
                        results[0].pictures);
    }
    CxLibraryStop();
    return status;
}

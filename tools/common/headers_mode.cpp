#include "headers_mode.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "headerwalk.h"
#include "startcode.h"
#include "stream_io.h"

namespace {

// The sequence's exact frame rate in lowest terms (0/1 for a reserved code).
void ExactFrameRate(const SequenceHeader& seq, uint64_t& num, uint64_t& den) {
    num = seq.frameRateNumerator;
    den = seq.frameRateDenominator;
    uint64_t a = num, b = den;
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    if (a > 1) {
        num /= a;
        den /= a;
    }
}

// The rate as the standard names it (23.976, 29.97, 59.94: the exact rate
// rounded to thousandths), times the extension's (n + 1) / (d + 1); 0 for a
// reserved code.
double NominalFrameRate(const SequenceHeader& seq) {
    const uint32_t* base = frameRateRatio[seq.frame_rate_code & 15];
    const double nominal = std::round(1000.0 * base[0] / base[1]) / 1000.0;
    return nominal * (seq.frame_rate_extension_n + 1) / (seq.frame_rate_extension_d + 1);
}

void PrintSequence(const SequenceHeader& seq) {
    uint64_t num, den;
    ExactFrameRate(seq, num, den);
    std::printf("sequence offset=%" PRIu64 " mpeg=%d width=%d height=%d aspect_ratio_information=%d"
                " frame_rate_code=%d frame_rate=%g frame_rate_exact=%" PRIu64 "/%" PRIu64
                " bit_rate=%d vbv_buffer_size=%d constrained_parameters_flag=%d"
                " load_intra_quantiser_matrix=%d load_non_intra_quantiser_matrix=%d"
                " profile_and_level_indication=0x%02x progressive_sequence=%d chroma_format=%d"
                " low_delay=%d frame_rate_extension_n=%d frame_rate_extension_d=%d"
                " mb_width=%d mb_height=%d",
                seq.position.offset, seq.isMpeg2 ? 2 : 1, seq.horizontal_size, seq.vertical_size,
                seq.aspect_ratio_information, seq.frame_rate_code, NominalFrameRate(seq), num, den,
                seq.bit_rate, seq.vbv_buffer_size, seq.constrained_parameters_flag,
                seq.load_intra_quantiser_matrix, seq.load_non_intra_quantiser_matrix,
                unsigned(seq.profile_and_level_indication), seq.progressive_sequence,
                seq.chroma_format, seq.low_delay, seq.frame_rate_extension_n,
                seq.frame_rate_extension_d, seq.mbWidth, seq.mbHeight);
    if (seq.displayExtensionSeen)
        std::printf(" video_format=%d display_size=%dx%d", seq.video_format,
                    seq.display_horizontal_size, seq.display_vertical_size);
    std::printf("\n");
}

void PrintGop(const GopHeader& gop) {
    // time_code: drop flag 1, hours 5, minutes 6, marker 1, seconds 6, pictures 6.
    const int32_t t = gop.time_code;
    std::printf("gop offset=%" PRIu64 " time_code=%02d:%02d:%02d:%02d drop_frame_flag=%d"
                " closed_gop=%d broken_link=%d\n",
                gop.position.offset, (t >> 19) & 31, (t >> 13) & 63, (t >> 6) & 63, t & 63,
                (t >> 24) & 1, gop.closed_gop, gop.broken_link);
}

void PrintPicture(uint64_t index, const PictureHeader& pic, int32_t intraDcMult) {
    static const char kTypes[] = "?IPBD???";
    char type[4] = {kTypes[pic.picture_coding_type & 7], 0, 0, 0};
    if (type[0] == '?')
        std::snprintf(type, sizeof type, "%d", pic.picture_coding_type & 7);
    std::printf("picture %" PRIu64 " type=%s offset=%" PRIu64 " temporal_reference=%d vbv_delay=%d"
                " picture_structure=%d top_field_first=%d progressive_frame=%d"
                " repeat_first_field=%d frame_pred_frame_dct=%d f_code=%d,%d,%d,%d"
                " full_pel=%d,%d intra_dc_precision=%d intra_dc_mult=%d q_scale_type=%d"
                " intra_vlc_format=%d alternate_scan=%d concealment_motion_vectors=%d"
                " chroma_420_type=%d",
                index, type, pic.position.offset, pic.temporal_reference, pic.vbv_delay,
                pic.picture_structure, pic.top_field_first, pic.progressive_frame,
                pic.repeat_first_field, pic.frame_pred_frame_dct, pic.f_code[0][0],
                pic.f_code[0][1], pic.f_code[1][0], pic.f_code[1][1], pic.full_pel_forward_vector,
                pic.full_pel_backward_vector, pic.intra_dc_precision, intraDcMult,
                pic.q_scale_type, pic.intra_vlc_format, pic.alternate_scan,
                pic.concealment_motion_vectors, pic.chroma_420_type);
    // Load flags of a quant matrix extension of this picture (they persist
    // in the record, so only an extension after this picture header counts).
    if (pic.quantMatrixExtensionPosition.offset > pic.position.offset)
        std::printf(" quant_matrix_extension=%d,%d,%d,%d", pic.load_intra_quantiser_matrix,
                    pic.load_non_intra_quantiser_matrix, pic.load_chroma_intra_quantiser_matrix,
                    pic.load_chroma_non_intra_quantiser_matrix);
    std::printf("\n");
}

// The input from a stream offset on, read in pieces: the header walk needs
// only the bytes from the start code it stands at.
class Window {
public:
    explicit Window(StreamInput& in) : in(in) {}

    // Drops the bytes before stream offset `from` and reads the next piece;
    // false at the end of the input (or when it fails).
    bool More(uint64_t from) {
        if (from > base) {
            const size_t drop = size_t(std::min<uint64_t>(from - base, bytes.size()));
            bytes.erase(bytes.begin(), bytes.begin() + drop);
            base += drop;
        }
        if (ended)
            return false;
        const size_t had = bytes.size();
        bytes.resize(had + kPiece);
        const size_t n = in.Read(bytes.data() + had, kPiece);
        bytes.resize(had + n);
        ended = n < kPiece;
        return n > 0;
    }
    // The bytes from stream offset `at` (within the window) to its end.
    StreamBuffer From(uint64_t at) const {
        const size_t skip = size_t(at - base);
        return StreamBuffer{bytes.data() + skip, uint32_t(bytes.size() - skip), at};
    }
    uint64_t End() const { return base + bytes.size(); }
    size_t Size() const { return bytes.size(); }
    // First start code with one of the codes at or after `at`; its offset,
    // or End() when the window holds none.
    uint64_t Find(uint64_t at, std::initializer_list<uint8_t> codes) const {
        const uint8_t* end = bytes.data() + bytes.size();
        for (const uint8_t* p = FindStartCode(bytes.data() + (at - base), end); p;
             p = FindStartCode(p + 3, end))
            for (uint8_t c : codes)
                if (p[3] == c)
                    return base + uint64_t(p - bytes.data());
        return End();
    }

    static constexpr size_t kPiece = 65536;

private:
    StreamInput& in;
    std::vector<uint8_t> bytes;
    uint64_t base = 0; // stream offset of bytes[0]
    bool ended = false;
};

// The headers of one picture need few bytes; more than this before a picture
// header is damage, not a stream.
constexpr size_t kMaxHeaderRun = 32u << 20;

} // namespace

int RunHeadersMode(const std::string& path) {
    const char* name = path.c_str();
    StreamInput in;
    if (!in.Open(path)) {
        std::fprintf(stderr, "lmdecode: cannot read %s: %s\n", name, in.Error().c_str());
        return 1;
    }
    Window window(in);
    auto failedRead = [&] {
        if (!in.Failed())
            return false;
        std::fprintf(stderr, "lmdecode: reading %s failed: %s\n", name, in.Error().c_str());
        return true;
    };

    try {
        MpegHeaderWalk walk;
        uint64_t pictures = 0;
        bool sequencePrinted = false;
        uint64_t sequenceOffset = 0, gopOffset = 0;
        uint64_t entry = 0;
        window.More(0);
        for (;;) {
            // The walk stands at the start of the stream or at the picture,
            // sequence, GOP or sequence end code that followed a picture. A
            // header run cut by the end of the window is parsed again from
            // there with more of the input.
            bool parsed = false;
            for (;;) {
                if (walk.NextPicture(window.From(entry))) {
                    parsed = true;
                    break;
                }
                if (window.Size() > kMaxHeaderRun) {
                    std::fprintf(stderr,
                                 "lmdecode: %s: no picture header in %zu MiB after byte %" PRIu64
                                 "\n",
                                 name, kMaxHeaderRun >> 20, entry);
                    return 1;
                }
                if (!window.More(entry))
                    break;
            }
            if (failedRead())
                return 1;
            if (!parsed) {
                if (!walk.Sequence().mpegVersionKnown) {
                    std::fprintf(stderr, "lmdecode: %s: no sequence header\n", name);
                    return 1;
                }
                if (pictures == 0) {
                    std::fprintf(stderr, "lmdecode: %s: no picture header\n", name);
                    return 1;
                }
                if (window.Find(entry, {0x00}) != window.End()) {
                    std::fprintf(stderr,
                                 "lmdecode: %s: stream ends inside the headers after byte %" PRIu64
                                 " (truncated or garbled)\n",
                                 name, entry);
                    return 1;
                }
                return 0; // no further picture: the end of the stream
            }
            const SequenceHeader& seq = walk.Sequence();
            if (!sequencePrinted || seq.position.offset != sequenceOffset) {
                PrintSequence(seq);
                sequencePrinted = true;
                sequenceOffset = seq.position.offset;
            }
            // A GOP header always follows a sequence header, so offset 0 means none yet.
            if (walk.Gop().position.offset != gopOffset) {
                PrintGop(walk.Gop());
                gopOffset = walk.Gop().position.offset;
            }
            PrintPicture(pictures++, walk.Picture(), walk.IntraDcMult());
            // The picture's slices and everything else up to the next
            // picture, sequence header, GOP or sequence end code; only the
            // last three bytes are kept while none is found.
            uint64_t at = walk.PictureDataOffset();
            for (;;) {
                const uint64_t next = window.Find(at, {0x00, 0xB3, 0xB8, 0xB7});
                if (next != window.End()) {
                    entry = next;
                    break;
                }
                at = window.End() >= at + 3 ? window.End() - 3 : at;
                if (!window.More(at)) {
                    if (failedRead())
                        return 1;
                    return 0; // the data ends inside the last picture's slices
                }
            }
        }
    } catch (const CxException& e) {
        std::fprintf(stderr, "lmdecode: %s: error 0x%08x\n", name, unsigned(e.code));
        return 1;
    }
}

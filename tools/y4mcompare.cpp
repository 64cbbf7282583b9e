// Compares two YUV4MPEG2 files picture by picture and prints the PSNR of
// each plane. Used by the stream tests with an independent decoder's output
// as the reference.
//
//   y4mcompare TEST.y4m REF.y4m [--min-db D] [--ref-skip N|auto] [--count-exact]
//
// --ref-skip auto aligns the test's first picture with the best-matching of
// the reference's first five (a decoder that starts at the first I picture
// drops the leading B pictures that another one may still show).
// Exit 0 when every compared picture reaches D dB (default 40) in all three
// planes (and, with --count-exact, both files hold the same number of
// pictures after the skip); 1 otherwise; 2 on unreadable input.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// Reads one stream strictly forward: Open parses the header line and fixes the geometry, leaving
// the file at the first picture, and each Read then consumes one picture. FrameBytes and Read
// depend on the sizes Open has set, so Open has to succeed first.
struct Y4m {
    FILE* f = nullptr;
    int width = 0, height = 0, cw = 0, ch = 0;
    std::string chroma = "420";

    bool Open(const char* path) {
        f = std::fopen(path, "rb");
        if (!f)
            return false;
        char line[512];
        if (!std::fgets(line, sizeof line, f) || std::strncmp(line, "YUV4MPEG2", 9) != 0)
            return false;
        // strtok cuts the line in place, starting just past the nine-character signature. Tags
        // with other letters, such as the frame rate, are ignored and so play no part in the
        // comparison.
        for (char* tok = std::strtok(line + 9, " \n"); tok; tok = std::strtok(nullptr, " \n")) {
            if (tok[0] == 'W')
                width = std::atoi(tok + 1);
            else if (tok[0] == 'H')
                height = std::atoi(tok + 1);
            else if (tok[0] == 'C')
                chroma = tok + 1;
        }
        if (width <= 0 || height <= 0)
            return false;
        // Only the first three characters count, so a tag like "420jpeg", or no C tag at all, ends
        // in the last branch.
        if (chroma.compare(0, 3, "444") == 0) {
            cw = width, ch = height;
        } else if (chroma.compare(0, 3, "422") == 0) {
            cw = (width + 1) / 2, ch = height;
        } else {
            // Rounding up gives an odd last column or row its own chroma sample: 5x3 luma has 3x2
            // chroma.
            cw = (width + 1) / 2, ch = (height + 1) / 2;
        }
        return true;
    }
    // The cast comes before the multiplication so that the product is not formed in int. For
    // 720x576 in 4:2:0 this is 414720 + 2 * 103680 = 622080.
    size_t FrameBytes() const { return size_t(width) * height + 2 * size_t(cw) * ch; }
    // Returns false at end of file, on a line that does not begin with FRAME, and on a picture cut
    // short, so callers see a truncated last picture as the end of the stream. Parameters after
    // FRAME are consumed with the line.
    bool Read(std::vector<uint8_t>& frame) {
        char line[256];
        if (!std::fgets(line, sizeof line, f) || std::strncmp(line, "FRAME", 5) != 0)
            return false;
        frame.resize(FrameBytes());
        return std::fread(frame.data(), 1, frame.size(), f) == frame.size();
    }
};

// Mean-square error against the 8-bit peak, in dB. If every sample is off by 1, sse equals n and
// the result is about 48.13.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sse = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = int(a[i]) - int(b[i]);
        sse += d * d;
    }
    // Identical planes would divide by zero below; 99 stands for an exact match.
    if (sse == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / sse);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: y4mcompare TEST.y4m REF.y4m [--min-db D] [--ref-skip N] "
                             "[--count-exact] [--quiet]\n");
        return 2;
    }
    double minDb = 40.0;
    int refSkip = 0;
    bool countExact = false, quiet = false;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--min-db") && i + 1 < argc)
            minDb = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--ref-skip") && i + 1 < argc) {
            ++i;
            // -1 marks "auto" until the alignment below replaces it with the skip it found.
            refSkip = std::strcmp(argv[i], "auto") ? std::atoi(argv[i]) : -1;
        }
        else if (!std::strcmp(argv[i], "--count-exact"))
            countExact = true;
        else if (!std::strcmp(argv[i], "--quiet"))
            quiet = true;
    }
    Y4m test, ref;
    if (!test.Open(argv[1]) || !ref.Open(argv[2])) {
        std::fprintf(stderr, "y4mcompare: cannot read %s or %s as YUV4MPEG2\n", argv[1], argv[2]);
        return 2;
    }
    // Equal geometry lets one pair of plane sizes serve as offsets into both files' buffers.
    if (test.width != ref.width || test.height != ref.height || test.cw != ref.cw ||
        test.ch != ref.ch) {
        std::fprintf(stderr, "y4mcompare: geometry differs: %dx%d C%s against %dx%d C%s\n",
                     test.width, test.height, test.chroma.c_str(), ref.width, ref.height,
                     ref.chroma.c_str());
        return 1;
    }
    std::vector<uint8_t> a, b;
    const size_t ySize = size_t(test.width) * test.height, cSize = size_t(test.cw) * test.ch;
    // Reference pictures read ahead while aligning, handed out before reading on.
    std::vector<std::vector<uint8_t>> ahead;
    // Alignment has to consume the test's first picture. It stays in a, and these flags let
    // readTest hand it out once before reading on.
    bool firstTestRead = false, haveFirstTest = false;
    if (refSkip < 0) {
        haveFirstTest = test.Read(a);
        firstTestRead = true;
        // The lowest possible PSNR is 0, so the first candidate always replaces -1. The strict
        // comparison below keeps the earliest picture on a tie.
        double best = -1;
        refSkip = 0;
        for (int k = 0; k < 5; ++k) {
            std::vector<uint8_t> r;
            if (!ref.Read(r))
                break;
            // Only luma decides the match.
            const double p = haveFirstTest ? Psnr(a.data(), r.data(), ySize) : 0;
            if (p > best)
                best = p, refSkip = k;
            ahead.push_back(std::move(r));
        }
        // Drops what precedes the match: with skip 2 and five pictures read, pictures 2, 3 and 4
        // remain to be handed out.
        ahead.erase(ahead.begin(), ahead.begin() + std::min<size_t>(refSkip, ahead.size()));
        std::printf("reference skip: %d\n", refSkip);
    } else {
        for (int i = 0; i < refSkip; ++i)
            if (!ref.Read(b))
                break;
    }
    size_t aheadAt = 0;
    auto readRef = [&](std::vector<uint8_t>& out) {
        if (aheadAt < ahead.size()) {
            out = ahead[aheadAt++];
            return true;
        }
        return ref.Read(out);
    };
    auto readTest = [&](std::vector<uint8_t>& out) {
        if (firstTestRead) {
            firstTestRead = false;
            return haveFirstTest;
        }
        return test.Read(out);
    };
    double worst[3] = {99, 99, 99};
    int pictures = 0, failed = 0;
    bool moreTest, moreRef;
    for (;;) {
        // Both sides are read in every round, even if the test has ended, so the two flags show
        // afterwards which side holds a picture without a partner.
        moreTest = readTest(a);
        moreRef = readRef(b);
        if (!moreTest || !moreRef)
            break;
        const double p[3] = {Psnr(a.data(), b.data(), ySize),
                             Psnr(a.data() + ySize, b.data() + ySize, cSize),
                             Psnr(a.data() + ySize + cSize, b.data() + ySize + cSize, cSize)};
        const bool bad = p[0] < minDb || p[1] < minDb || p[2] < minDb;
        failed += bad;
        for (int k = 0; k < 3; ++k)
            worst[k] = std::fmin(worst[k], p[k]);
        if (!quiet || bad)
            std::printf("picture %d: Y %.2f Cb %.2f Cr %.2f%s\n", pictures, p[0], p[1], p[2],
                        bad ? "  BELOW" : "");
        ++pictures;
    }
    // The unpaired picture from the last round is already read, hence the start at 1. With 10 test
    // and 12 reference pictures, the loop ends holding the 11th reference picture and the count
    // below adds the 12th.
    int extraTest = moreTest, extraRef = moreRef;
    while (moreTest && (moreTest = readTest(a)))
        ++extraTest;
    while (moreRef && (moreRef = readRef(b)))
        ++extraRef;
    std::printf("compared %d pictures, min Y %.2f Cb %.2f Cr %.2f dB, %d below %.1f dB; "
                "unmatched: %d in test, %d in reference\n",
                pictures, worst[0], worst[1], worst[2], failed, minDb, extraTest, extraRef);
    // Having compared nothing counts as failure, so an empty stream cannot pass.
    if (pictures == 0 || failed)
        return 1;
    if (countExact && (extraTest || extraRef))
        return 1;
    return 0;
}

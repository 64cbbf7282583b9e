// lmdecode: the engine on the command line.
//
//   lmdecode --headers FILE   print every sequence and picture header
//   lmdecode FILE [-o OUT] [--format y4m|yuy2|uyvy|yv12|rgb555|rgb565|rgb24|rgb32]
//            [--bottom-up] [--ppm N [--ppm-out PATH]] [--plain] [--quiet]
//       decode as the filter does and write the pictures it would deliver:
//       YUV4MPEG2 by default, or raw frames of exactly width x height pixels
//       back to back; --bottom-up stores RGB rows bottom-up; --ppm N writes
//       picture N (0 = first) as a PPM image; --plain uses the plain
//       (non-MMX) transforms, quantiser and converters. FILE "-" reads
//       standard input, OUT "-" writes standard output; the input is read in
//       pieces, so memory stays bounded whatever its size. A progress line
//       is shown while standard error is a terminal; --quiet silences it and
//       the summary. A closed output pipe ends the decode quietly with
//       status 141.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode_mode.h"
#include "headers_mode.h"

namespace {

struct Options {
    bool headers = false;
    DecodeOptions decode;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: lmdecode --headers FILE\n"
                 "       lmdecode FILE [-o OUT] [--format y4m|yuy2|uyvy|yv12|rgb555|rgb565|"
                 "rgb24|rgb32]\n"
                 "                [--bottom-up] [--ppm N [--ppm-out PATH]] [--plain] [--quiet]\n"
                 "       FILE or OUT \"-\": standard input or output\n");
    return 1;
}

// False on an unknown option, a missing option value, or a missing or second FILE.
bool ParseOptions(int argc, char** argv, Options& options) {
    DecodeOptions& d = options.decode;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--headers") {
            options.headers = true;
        } else if (arg == "-o" && hasValue) {
            d.output = argv[++i];
        } else if (arg == "--format" && hasValue) {
            d.format = argv[++i];
            if (!IsDecodeFormat(d.format))
                return false;
        } else if (arg == "--bottom-up") {
            d.bottomUp = true;
        } else if (arg == "--ppm" && hasValue) {
            char* end;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end || n < 0)
                return false;
            d.ppmPicture = static_cast<int>(n);
        } else if (arg == "--ppm-out" && hasValue) {
            d.ppmOutput = argv[++i];
        } else if (arg == "--plain") {
            d.plainOnly = true;
        } else if (arg == "--quiet") {
            d.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return false;
        } else if (d.input.empty()) {
            d.input = arg;
        } else {
            return false;
        }
    }
    return !d.input.empty();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options))
        return Usage();
    if (options.headers)
        return RunHeadersMode(options.decode.input);
    return RunDecodeMode(options.decode);
}

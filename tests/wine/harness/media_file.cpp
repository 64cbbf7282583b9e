/*
 * Turns the bytes of an MPEG video stream or an AVI file into facts about the video and into lists
 * of byte ranges to push as samples. Loading reads the file whole, tells the two kinds apart by
 * the RIFF header and ends both in the same start-code scan, which for AVI runs chunk by chunk and
 * adds up in one MediaFile. Parsing comes first: the cutting and seeking functions only read the
 * filled MediaFile. Offsets are positions in the whole file, not within a chunk, so they hold as
 * long as its bytes stay unchanged.
 */
#include "media_file.h"

#include <cstdio>
#include <cstring>

#include "videosyntax.h"

namespace {

uint32_t Le32(const uint8_t* p) {
    // The top byte is widened to unsigned first: as a promoted int, a value of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Packs the characters in the order Le32 reads them, so a tag compares directly with a value from
// the file. The array type takes only four characters plus the terminator.
constexpr uint32_t Tag(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24);
}

// Start codes at or after from: offsets of the first zero of 00 00 01 xx,
// with the code byte inside the data.
std::vector<uint32_t> StartCodes(const std::vector<uint8_t>& b, uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    // The bound keeps the code byte at i + 3 inside the range. After a match the scan resumes on
    // that byte, not past it, because a picture code (00) can itself be the first zero of the next
    // start code.
    for (uint32_t i = from; i + 3 < to;) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            out.push_back(i);
            i += 3;
        } else {
            ++i;
        }
    }
    return out;
}

// Sequence header facts, restart points and the picture count of the MPEG
// video bytes in [begin, end) of file.bytes (file offsets).
void ScanVideo(MediaFile& file, uint32_t begin, uint32_t end, bool* haveHeader) {
    const std::vector<uint8_t>& b = file.bytes;
    const std::vector<uint32_t> codes = StartCodes(b, begin, end);
    // Extension and user data codes leave this flag set, so a GOP behind them still counts as
    // following its sequence header; a picture or slice clears it.
    bool lastWasHeader = false; // a GOP right after a sequence header shares its restart
    for (size_t k = 0; k < codes.size(); ++k) {
        const uint32_t at = codes[k];
        const uint8_t code = b[at + 3];
        if (code == 0x00) {
            ++file.pictures;
            lastWasHeader = false;
        } else if (code == 0xB3 || code == 0xB8) {
            if (!lastWasHeader)
                file.restarts.push_back({at, file.pictures});
            lastWasHeader = true;
            // Only the first sequence header describes the file. The caller holds the flag, so
            // this stays true across several calls for AVI chunks.
            if (code == 0xB3 && !*haveHeader && at + 12 <= end) {
                *haveHeader = true;
                const uint8_t* p = &b[at];
                // Two 12-bit sizes share three bytes. With 2D 01 E0 the width is 0x2D0 = 720 and
                // the height 0x1E0 = 480.
                file.width = (p[4] << 4) | (p[5] >> 4);
                file.height = ((p[5] & 15) << 8) | p[6];
                file.frameRateCode = p[7] & 15;
                // Stays at the end of the range when nothing but extensions follows the header.
                uint32_t headerEnd = end;
                for (size_t j = k + 1; j < codes.size(); ++j) {
                    const uint32_t q = codes[j];
                    // The first code that is not an extension ends the copied header, user data
                    // included.
                    if (b[q + 3] != 0xB5) {
                        headerEnd = q;
                        break;
                    }
                    if (q + 10 <= end && (b[q + 4] >> 4) == 1) { // sequence extension
                        file.mpeg2 = true;
                        // The extension supplies bits 12 and 13 of each size, hence the OR onto
                        // the 12 bits already stored. Extension bits 10 would add 2 << 12 = 8192
                        // to the width.
                        file.width |= (((b[q + 5] & 1) << 1) | (b[q + 6] >> 7)) << 12;
                        file.height |= ((b[q + 6] >> 5) & 3) << 12;
                        file.frameRateExtN = (b[q + 9] >> 5) & 3;
                        file.frameRateExtD = b[q + 9] & 31;
                    }
                }
                file.sequenceHeader.assign(b.begin() + at, b.begin() + headerEnd);
            }
        } else if (code != 0xB5 && code != 0xB2) {
            // slices and other codes leave a header run
            if (code >= 0x01 && code <= 0xAF)
                lastWasHeader = false;
        }
    }
}

// Walks the nested lists with an explicit stack, collecting stream facts, video chunks and index
// entries, and settles key flags and duration only afterwards, because idx1 normally comes after
// the chunks it describes.
bool ParseAvi(MediaFile& file, std::string& error) {
    const std::vector<uint8_t>& b = file.bytes;
    const uint32_t size = static_cast<uint32_t>(b.size());
    uint32_t videoStream = 0xFFFFFFFF, streamIndex = 0;
    uint32_t scale = 0, rate = 0, microPerFrame = 0;
    uint32_t moviBegin = 0;
    std::vector<MediaFile::Chunk> chunks;
    std::vector<std::pair<uint32_t, uint32_t>> index; // idx1: (offset, flags) of video chunks

    // One open list: the position of its next chunk, its end (exclusive) and its type.
    struct Level {
        uint32_t at, end, listType;
    };
    std::vector<Level> stack;
    // The first chunk starts at 12, behind "RIFF", the size and "AVI ". The end is capped at the
    // bytes present, in case the RIFF size claims more.
    stack.push_back({12, std::min<uint32_t>(size, 8 + Le32(&b[4])), Tag("AVI ")});
    uint32_t currentStrhType = 0;
    while (!stack.empty()) {
        Level& lv = stack.back();
        if (lv.at + 8 > lv.end) {
            stack.pop_back();
            continue;
        }
        const uint32_t id = Le32(&b[lv.at]);
        const uint32_t len = Le32(&b[lv.at + 4]);
        const uint32_t body = lv.at + 8;
        // Compared by subtraction because body + len could wrap around; body cannot exceed lv.end
        // after the check above.
        if (len > lv.end - body) {
            if (lv.listType == Tag("movi") || lv.listType == Tag("rec ")) {
                lv.at = lv.end; // truncated file: keep what was read
                continue;
            }
            error = "truncated AVI chunk";
            return false;
        }
        // Chunks are padded to an even length: a 5-byte body takes up 6.
        const uint32_t next = body + len + (len & 1);
        const uint32_t parentType = lv.listType;
        // The parent moves on before a child list is pushed, since push_back may reallocate the
        // stack and leave lv dangling. The parent's type is copied for the same reason.
        lv.at = next;
        if (id == Tag("LIST") && len >= 4) {
            const uint32_t type = Le32(&b[body]);
            if (type == Tag("movi")) {
                // Position of the "movi" tag itself, the base that idx1 offsets are compared
                // against.
                moviBegin = body;
            }
            if (type == Tag("strl"))
                currentStrhType = 0;
            stack.push_back({body + 4, body + len, type});
            // Counts the list just entered, so inside it the current stream's number is
            // streamIndex - 1.
            if (type == Tag("strl"))
                ++streamIndex;
            continue;
        }
        if (parentType == Tag("hdrl") && id == Tag("avih") && len >= 4) {
            microPerFrame = Le32(&b[body]);
        } else if (parentType == Tag("strl") && id == Tag("strh") && len >= 32) {
            currentStrhType = Le32(&b[body]);
            // The first video stream wins; later ones are ignored.
            if (currentStrhType == Tag("vids") && videoStream == 0xFFFFFFFF) {
                videoStream = streamIndex - 1;
                file.fourcc = Le32(&b[body + 4]);
                scale = Le32(&b[body + 20]);
                rate = Le32(&b[body + 24]);
            }
        } else if (parentType == Tag("strl") && id == Tag("strf") && len >= 40 &&
                   currentStrhType == Tag("vids") && videoStream == streamIndex - 1) {
            // Provisional: a sequence header found in the chunks overwrites both sizes.
            if (!file.width) {
                file.width = Le32(&b[body + 4]);
                file.height = Le32(&b[body + 8]);
            }
            // A nonzero compression code replaces the handler code taken from strh.
            const uint32_t compression = Le32(&b[body + 16]);
            if (compression)
                file.fourcc = compression;
        } else if ((parentType == Tag("movi") || parentType == Tag("rec ")) &&
                   videoStream != 0xFFFFFFFF) {
            // Builds the two-digit stream number in the low half of the chunk id: stream 1 gives
            // '0', '1', which joined with the upper half of "00dc" makes "01dc".
            const uint32_t digits = ('0' + videoStream / 10 % 10) | (('0' + videoStream % 10) << 8);
            if (id == (digits | (Tag("00dc") & 0xFFFF0000u)) ||
                id == (digits | (Tag("00db") & 0xFFFF0000u)))
                chunks.push_back({body, len, false});
        } else if (parentType == Tag("AVI ") && id == Tag("idx1")) {
            // Entries of other streams are stored too; matching by offset sorts them out below.
            for (uint32_t e = body; e + 16 <= body + len; e += 16)
                index.push_back({Le32(&b[e + 8]), Le32(&b[e + 4])});
        }
    }
    if (videoStream == 0xFFFFFFFF) {
        error = "no video stream in the AVI file";
        return false;
    }
    // idx1 offsets count from the "movi" tag (or, in some writers, from the
    // file start); match either to mark key frames.
    if (!index.empty()) {
        for (MediaFile::Chunk& c : chunks) {
            // The index points at the 8-byte chunk header, while c.offset is the payload. With the
            // "movi" tag at 2036 and a payload at 2048, the header is at 2040, so an entry of 4 or
            // of 2040 matches.
            const uint32_t header = c.offset - 8;
            for (const auto& e : index)
                if ((e.first == header - moviBegin || e.first == header) && (e.second & 0x10))
                    c.key = true;
        }
    } else {
        // Without an index every chunk counts as a key frame.
        for (MediaFile::Chunk& c : chunks)
            c.key = true;
    }
    file.chunks = chunks;
    // Scale 1001 and rate 30000 give 333667 units after rounding. The fallback turns microseconds
    // into 100 ns units: 40000 becomes 400000.
    if (rate && scale)
        file.frameDuration = static_cast<int64_t>(10000000.0 * scale / rate + 0.5);
    else
        file.frameDuration = static_cast<int64_t>(microPerFrame) * 10;
    bool haveHeader = false;
    // Each chunk is scanned by itself, so bytes of two chunks never join into a start code, while
    // picture counts run on through the file.
    for (const MediaFile::Chunk& c : chunks)
        ScanVideo(file, c.offset, c.offset + c.length, &haveHeader);
    return true;
}

} // namespace

int64_t FrameDurationOfRate(uint32_t code, uint32_t extN, uint32_t extD) {
    // Codes above 15 are turned away before the table is read. A zero numerator marks an entry
    // without a rate and would divide by zero below.
    if (code > 15 || frameRateRatio[code][0] == 0)
        return 0;
    // duration = 10^7 * den * (extD + 1) / (num * (extN + 1)), rounded
    const int64_t n = static_cast<int64_t>(frameRateRatio[code][0]) * (extN + 1);
    // Needs 64 bits: a ratio of 30000/1001 without extension gives d = 10010000000, and adding n /
    // 2 = 15000 rounds the quotient to 333667.
    const int64_t d = static_cast<int64_t>(10000000) * frameRateRatio[code][1] * (extD + 1);
    return (d + n / 2) / n;
}

std::vector<CodedPicture> CodedPictures(const MediaFile& file) {
    std::vector<CodedPicture> out;
    const std::vector<uint8_t>& b = file.bytes;
    int gopBase = 0, count = 0;
    for (size_t i = 0; i + 5 < b.size(); ++i) {
        if (b[i] || b[i + 1] || b[i + 2] != 1)
            continue;
        // temporal_reference restarts with each GOP, so the pictures counted so far become the
        // base.
        if (b[i + 3] == 0xB8)
            gopBase = count;
        if (b[i + 3] == 0x00) {
            // Ten bits of temporal_reference, then three of type. Bytes 00 8F give reference 2 and
            // type 1; in a GOP after 12 pictures the display index is 14.
            const int tr = (b[i + 4] << 2) | (b[i + 5] >> 6);
            out.push_back({static_cast<uint32_t>(i), (b[i + 5] >> 3) & 7, gopBase + tr});
            ++count;
        }
    }
    return out;
}

bool ParseMediaFile(std::vector<uint8_t> bytes, MediaFile& file, std::string& error) {
    // Clears results of an earlier parse, since the scan appends restarts and adds to the picture
    // count.
    file = MediaFile();
    file.bytes = std::move(bytes);
    const std::vector<uint8_t>& b = file.bytes;
    if (b.size() >= 12 && std::memcmp(&b[0], "RIFF", 4) == 0 && std::memcmp(&b[8], "AVI ", 4) == 0) {
        file.kind = MediaFile::kAvi;
        return ParseAvi(file, error);
    }
    bool haveHeader = false;
    ScanVideo(file, 0, static_cast<uint32_t>(b.size()), &haveHeader);
    // Required here because the frame rate comes only from this header; an AVI file is accepted
    // without one.
    if (!haveHeader) {
        error = "no sequence header in the stream";
        return false;
    }
    file.frameDuration = FrameDurationOfRate(file.frameRateCode, file.frameRateExtN,
                                             file.frameRateExtD);
    return true;
}

bool LoadMediaFile(const std::string& path, MediaFile& file, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 both at the end and on an error, so the stream is asked before it is closed.
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        error = "cannot read " + path;
        return false;
    }
    // Offsets are 32-bit; this limit also keeps small additions to them from wrapping.
    if (bytes.size() > 0x7FFFFFFF) {
        error = path + " is too large";
        return false;
    }
    return ParseMediaFile(std::move(bytes), file, error);
}

namespace {

// Consecutive samples from `from`, of the given sizes in turn (cycled when
// cycle is set) until the file is used up; the first is the graph's first
// sample: a time-stamped sync point and discontinuity.
std::vector<PlannedSample> Consecutive(const MediaFile& file, const std::vector<uint32_t>& sizes,
                                    uint32_t from, bool cycle) {
    std::vector<PlannedSample> out;
    const uint32_t total = static_cast<uint32_t>(file.bytes.size());
    size_t k = 0;
    for (uint32_t at = from; at < total; ++k) {
        // Defaults to all remaining bytes, which applies when sizes is empty or used up without
        // cycling. For 12 bytes and sizes 4, 3 the cuts are 4, 3, 4, 1 when cycled and 4, 3, 5
        // when not.
        uint32_t n = total - at;
        if (!sizes.empty() && (cycle || k < sizes.size()))
            n = sizes[k % sizes.size()];
        // A zero size would never advance the loop.
        if (n == 0)
            n = 1;
        if (n > total - at)
            n = total - at;
        PlannedSample s;
        s.offset = at;
        s.length = n;
        out.push_back(s);
        at += n;
    }
    if (!out.empty()) {
        out[0].sync = out[0].discontinuity = out[0].timed = true;
        out[0].stop = file.frameDuration;
    }
    return out;
}

} // namespace

std::vector<PlannedSample> CutBySizes(const MediaFile& file, const std::vector<uint32_t>& sizes,
                                   uint32_t from) {
    return Consecutive(file, sizes, from, true);
}

std::vector<PlannedSample> CutAtStartCodes(const MediaFile& file, uint32_t from) {
    const uint32_t total = static_cast<uint32_t>(file.bytes.size());
    std::vector<uint32_t> sizes;
    uint32_t at = from;
    for (uint32_t c : StartCodes(file.bytes, from, total)) {
        // A start code right at the beginning would give an empty sample.
        if (c > at) {
            sizes.push_back(c - at);
            at = c;
        }
    }
    // The last piece is not in sizes and falls out as the remainder: codes at 5 and 20 in 30 bytes
    // list 5 and 15, leaving 10. Cycling would cut that remainder again.
    return Consecutive(file, sizes, from, false);
}

std::vector<PlannedSample> AviChunks(const MediaFile& file) {
    std::vector<PlannedSample> out;
    for (size_t i = 0; i < file.chunks.size(); ++i) {
        PlannedSample s;
        s.offset = file.chunks[i].offset;
        s.length = file.chunks[i].length;
        s.sync = file.chunks[i].key;
        s.timed = true;
        // Empty chunks keep their place in the count, so they take up a frame's time too.
        s.start = static_cast<int64_t>(i) * file.frameDuration;
        s.stop = s.start + file.frameDuration;
        s.discontinuity = i == 0;
        out.push_back(s);
    }
    return out;
}

RestartPoint RestartBefore(const MediaFile& file, uint32_t picture) {
    RestartPoint best = file.restarts.empty() ? RestartPoint() : file.restarts[0];
    // Restarts are stored in file order with counts that never fall, so the last match is the
    // nearest. With counts 0, 12 and 24, picture 13 gives 12; on equal counts the later one wins.
    for (const RestartPoint& r : file.restarts)
        if (r.picturesBefore <= picture)
            best = r;
    return best;
}

std::string FourccText(uint32_t fourcc) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, the order in which Tag packs them; unprintable bytes show as '?'.
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

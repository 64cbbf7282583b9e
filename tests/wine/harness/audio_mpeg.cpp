/*
 * Turns raw MPEG audio bytes into a list of frames and a wave format that describes them. Parsing
 * walks from header to header, using the length computed from one header to find the next, so the
 * frames must lie back to back from byte 0. The first header supplies the stream-wide fields,
 * which the format builder then translates into the ACM flags and values. The format block goes
 * into a media type in a separate last step.
 */
#include <cstdio>
#include <cstring>

#include "audio_graph.h"
#include "graph_fixture.h"

namespace {

// Kilobits per second by [MPEG-1 ? 0 : 1][layer - 1][index] (ISO/IEC 11172-3
// and 13818-3); index 0 is free format, 15 is forbidden.
const int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
const int kSampleRates[3] = {44100, 48000, 32000};

// Decoded fields of one header. The length is in bytes and includes the header itself; samples are
// counted per channel.
struct Header {
    bool mpeg1;
    int layer, bitrate, sampleRate, padding, length, samples;
    int mode, modeExtension, emphasis;
    bool crc, privateBit, copyright, original;
};

// The frame header at p (4 bytes); false when it is none this parser takes.
bool ReadHeader(const uint8_t* p, Header& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int version = (p[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layerBits = (p[1] >> 1) & 3;
    const int rateIndex = p[2] >> 4;
    const int srIndex = (p[2] >> 2) & 3;
    // Reserved values are refused, and so is rate index 0, because a free-format header gives no
    // bitrate from which a frame length could be computed.
    if (version == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3)
        return false;
    h.mpeg1 = version == 3;
    // The layer bits count downwards: 3 is layer I, 2 is layer II and 1 is layer III.
    h.layer = 4 - layerBits;
    // The bit is inverted in the stream: 0 means that a CRC is present.
    h.crc = (p[1] & 1) == 0;
    h.bitrate = kBitrates[h.mpeg1 ? 0 : 1][h.layer - 1][rateIndex] * 1000;
    // The table holds MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, so 44100
    // becomes 22050 or 11025.
    h.sampleRate = kSampleRates[srIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    h.padding = (p[2] >> 1) & 1;
    h.privateBit = p[2] & 1;
    h.mode = p[3] >> 6;
    h.modeExtension = (p[3] >> 4) & 3;
    h.copyright = (p[3] >> 3) & 1;
    h.original = (p[3] >> 2) & 1;
    h.emphasis = p[3] & 3;
    if (h.layer == 1) {
        h.samples = 384;
        h.length = (12 * h.bitrate / h.sampleRate + h.padding) * 4;
    } else if (h.layer == 2 || h.mpeg1) {
        h.samples = 1152;
        // The division must round down before the padding byte is added: 144 * 128000 / 44100
        // gives 417, or 418 with padding.
        h.length = 144 * h.bitrate / h.sampleRate + h.padding;
    } else {
        // Layer III below MPEG-1 has half as many samples per frame, hence 72 in place of 144.
        h.samples = 576;
        h.length = 72 * h.bitrate / h.sampleRate + h.padding;
    }
    return true;
}

} // namespace

bool ParseMpegAudio(std::vector<uint8_t> bytes, MpegAudioStream& stream, std::string& error) {
    // Any earlier result is dropped first. After a failure the stream still holds the bytes and
    // the frames found up to that point.
    stream = MpegAudioStream();
    stream.bytes = std::move(bytes);
    const std::vector<uint8_t>& b = stream.bytes;
    size_t at = 0;
    while (at < b.size()) {
        Header h;
        if (b.size() - at < 4 || !ReadHeader(&b[at], h)) {
            error = "no MPEG audio frame header at byte " + std::to_string(at);
            return false;
        }
        if (h.length > static_cast<int>(b.size() - at)) {
            error = "frame at byte " + std::to_string(at) + " is cut short";
            return false;
        }
        // Later headers are not compared with the first, so a frame may have another bitrate; its
        // own length is still used for the cut.
        if (stream.frames.empty()) {
            stream.mpeg1 = h.mpeg1;
            stream.layer = h.layer;
            stream.bitrate = h.bitrate;
            stream.sampleRate = h.sampleRate;
            stream.mode = h.mode;
            stream.modeExtension = h.modeExtension;
            stream.emphasis = h.emphasis;
            stream.crc = h.crc;
            stream.copyright = h.copyright;
            stream.original = h.original;
            stream.samplesPerFrame = h.samples;
        }
        stream.frames.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(h.length)});
        at += h.length;
    }
    // Reached for empty input, where the loop does not run at all.
    if (stream.frames.empty()) {
        error = "no frames";
        return false;
    }
    return true;
}

bool LoadMpegAudio(const std::string& path, MpegAudioStream& stream, std::string& error) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    // An existing file of zero length also ends here, since the reader returns an empty vector for
    // both cases.
    if (bytes.empty()) {
        error = "cannot read " + path;
        return false;
    }
    return ParseMpegAudio(std::move(bytes), stream, error);
}

MPEG1WAVEFORMAT MakeMpeg1WaveFormat(const MpegAudioStream& s) {
    MPEG1WAVEFORMAT f;
    std::memset(&f, 0, sizeof f);
    f.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    f.wfx.nChannels = static_cast<WORD>(s.Channels());
    f.wfx.nSamplesPerSec = static_cast<DWORD>(s.sampleRate);
    f.wfx.nAvgBytesPerSec = static_cast<DWORD>(s.bitrate / 8);
    f.wfx.nBlockAlign = static_cast<WORD>(s.frames.empty() ? 1 : s.frames[0].length);
    f.wfx.wBitsPerSample = 0;
    // The extra size counts what follows the WAVEFORMATEX part: 40 - 18 = 22 bytes.
    f.wfx.cbSize = sizeof f - sizeof f.wfx;
    f.fwHeadLayer = static_cast<WORD>(s.layer == 1 ? ACM_MPEG_LAYER1 : s.layer == 2 ? ACM_MPEG_LAYER2 : ACM_MPEG_LAYER3);
    f.dwHeadBitrate = static_cast<DWORD>(s.bitrate);
    static const WORD kModes[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL,
                                   ACM_MPEG_SINGLECHANNEL};
    f.fwHeadMode = kModes[s.mode & 3];
    // The format wants a flag where the header has a number: extension 2 becomes 1 << 2 = 4.
    // Outside joint stereo the field is 0.
    f.fwHeadModeExt = static_cast<WORD>(s.mode == 1 ? 1 << s.modeExtension : 0);
    // Emphasis values start at 1 in the format and at 0 in the header, so "none" is stored as 1.
    f.wHeadEmphasis = static_cast<WORD>(s.emphasis + 1);
    f.fwHeadFlags = static_cast<WORD>((s.mpeg1 ? ACM_MPEG_ID_MPEG1 : 0) | (s.crc ? ACM_MPEG_PROTECTIONBIT : 0) |
                                      (s.copyright ? ACM_MPEG_COPYRIGHT : 0) |
                                      (s.original ? ACM_MPEG_ORIGINALHOME : 0));
    return f;
}

void MakeAudioType(const GUID& subtype, const MPEG1WAVEFORMAT& format, CMediaType* type) {
    // The old format block must be freed before the type is reinitialised, or its pointer would be
    // lost.
    FreeMediaType(*type);
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Audio);
    type->SetSubtype(&subtype);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    type->SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
    type->SetSampleSize(0);
    type->SetTemporalCompression(FALSE);
}

// Test media for the graph sources: MPEG video elementary-stream files and
// AVI files whose video stream holds MPEG-2 video ("QM2V", "PIM2"), read
// whole into memory and described as a list of media samples to push.
// Nothing here talks to COM: the source filters turn a MediaFile into
// media samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One media sample to push: a byte range of the file's payload and the
// sample's flags. Times are in 100 ns units and only set when timed.
struct PlannedSample {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool sync = false;
    bool discontinuity = false;
    bool preroll = false;
    bool timed = false;
    int64_t start = 0;
    int64_t stop = 0;
};

// Where a seek can restart: a sequence header or a group of pictures (the
// first of the two when they follow each other), with the number of coded
// pictures before it, which is also the display index of its first picture.
struct RestartPoint {
    uint32_t offset = 0;
    uint32_t picturesBefore = 0;
};

struct MediaFile {
    enum Kind { kElementary, kAvi } kind = kElementary;
    std::vector<uint8_t> bytes;          // the whole file
    std::vector<uint8_t> sequenceHeader; // first sequence header with its extensions
    uint32_t width = 0, height = 0;      // from the first sequence header
    uint32_t frameRateCode = 0;          // 0 when there is no sequence header
    uint32_t frameRateExtN = 0, frameRateExtD = 0;
    bool mpeg2 = false;                  // a sequence extension follows the header
    int64_t frameDuration = 0;           // 100 ns units: from the AVI header, else the rate code
    uint32_t pictures = 0;               // picture start codes in the payload
    std::vector<RestartPoint> restarts;
    // AVI only: the video chunks in file order, with their key-frame flag,
    // and the four-character code of the video stream ("QM2V", "PIM2").
    struct Chunk {
        uint32_t offset = 0, length = 0;
        bool key = false;
    };
    std::vector<Chunk> chunks;
    uint32_t fourcc = 0;
};

// Reads path (an .avi file by its RIFF header, any other file as a video
// elementary stream). False with a reason on a file it cannot use.
bool LoadMediaFile(const std::string& path, MediaFile& file, std::string& error);
// The same from bytes in memory.
bool ParseMediaFile(std::vector<uint8_t> bytes, MediaFile& file, std::string& error);

// Frame duration (100 ns) for an MPEG frame_rate_code with the MPEG-2
// extension factors; 0 for a reserved code.
int64_t FrameDurationOfRate(uint32_t code, uint32_t extN, uint32_t extD);

// Elementary-stream cuts. Every plan starts with a sync point time-stamped 0
// and flagged as a discontinuity (the graph's first sample), and the other
// samples carry no time. Sizes are cycled until the stream is used up.
std::vector<PlannedSample> CutBySizes(const MediaFile& file, const std::vector<uint32_t>& sizes,
                                   uint32_t from = 0);
// One sample from each start code to the next (the first also holds any
// bytes before the first start code).
std::vector<PlannedSample> CutAtStartCodes(const MediaFile& file, uint32_t from = 0);
// AVI: one sample per video chunk, key frames as sync points, each with its
// time (chunk index x frame duration); the first is a discontinuity.
std::vector<PlannedSample> AviChunks(const MediaFile& file);

// The restart point at or before display index `picture` (the first one
// when none lies before it).
RestartPoint RestartBefore(const MediaFile& file, uint32_t picture);

// The fourcc as four characters.
// The coded pictures of an elementary stream (file.bytes), in coding order.
struct CodedPicture {
    uint32_t offset; // of its picture start code
    int type;        // 1 I, 2 P, 3 B
    int display;     // display index: pictures of earlier GOPs + temporal_reference
};
std::vector<CodedPicture> CodedPictures(const MediaFile& file);

std::string FourccText(uint32_t fourcc);

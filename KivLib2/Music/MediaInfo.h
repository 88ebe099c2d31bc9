// The probe of music files: ExtractMediaInfo fills a TMediaInfo (kind, data range, duration,
// output format) for RIFF files (PCM and MS ADPCM WAV, MPEG layer III in WAV, RMID), MPEG
// audio files and MIDI files; OGG and WMA are asked of their decoder plug-ins. TMpegInfo is
// the MPEG audio scanner whose seek and resynchronisation the MPEG converter also uses.
// Platform-neutral. No probe raises; every stream access goes through the stream guard.
#pragma once

#include "KivLib2/Music/MusicTypes.h"

#include <cstdint>
#include <string>

// The fields of an MPEG audio frame header as the standard defines them.
struct TMpegHeader {
    bool Valid = false;
    uint8_t Raw[4] = {};
    int32_t Version = 0;    // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int32_t Layer = 0;      // 3 layer I, 2 layer II, 1 layer III
    int32_t Protection = 0; // the raw protection bit
    int32_t BitRateIndex = 0;
    int32_t BitRate = 0; // kbit/s
    int32_t SampleRateIndex = 0;
    int32_t SampleRate = 0;
    int32_t Padding = 0; // bytes: 4 for layer I, 1 otherwise, 0 when not padded
    int32_t Private = 0;
    int32_t Mode = 0; // 3 mono
    int32_t ModeExtension = 0;
    int32_t Copyright = 0;
    int32_t Original = 0;
    int32_t Emphasis = 0;

    int32_t SamplesPerFrame() const;
    int32_t Channels() const { return Mode == 3 ? 1 : 2; }
};

bool IsMpegFrameHeader(const uint8_t* b);
// Parses four bytes; Valid tells whether they are a frame header.
TMpegHeader ParseMpegHeader(const uint8_t* b);
// Bytes of the frame (0 when the sample rate is 0).
int32_t MpegFrameLength(const TMpegHeader& h);

class TMpegInfo {
public:
    bool HasVbrHeader = false;
    char VbrTag[5] = {}; // "Xing" or "VBRI"
    int32_t VbrFrames = 0;
    int32_t VbrBytes = 0;
    bool IsVbr = false;
    TMpegHeader Header;
    int64_t AudioBytes = 0;
    bool ZeroSideInfo = false;
    int32_t Duration = 0; // ms
    int64_t DataStart = 0;

    // Scans the stream: an ID3v2 tag is skipped, the first frame header found, a Xing or
    // VBRI header read and a trailing ID3v1 "TAG" block left out. A bit-rate hint (bits per
    // second) below 1000 is ignored. False when no frame header is found.
    bool ReadInfo(TStream* stream, TMediaInfo& info, int32_t bitRateHint);
};

// Positions the stream for ms and returns how far the reached position lies after (positive)
// or before (negative) the wanted time.
int32_t MpegSeekToTime(TMpegInfo& info, TStream* stream, uint32_t ms, const TMediaInfo& record);

// Keeps count freshly read bytes at data aligned on frames: junk between frames is dropped
// by re-reading the stream over it. next is where the next header is expected within the new
// bytes, and on return where it is expected within the bytes that follow. Returns the bytes
// of data still valid (less than count only when a re-read came back short).
int32_t MpegResyncBuffer(TMpegInfo& info, TStream* stream, uint8_t* data, int32_t& next,
                         int32_t count);

// Probes a music file; extension is the file's, with the dot (".mp3"), in any case. False
// leaves info zero-filled (Kind 0, not playable).
bool ExtractMediaInfo(TStream* stream, const std::string& extension, TMediaInfo& info);

class TRiffInfo {
public:
    static bool ReadInfo(TStream* stream, TMediaInfo& info);
};

// TRecordingReader: hands out a recording as the detector wants it, 16-bit
// signed mono samples at 8000 per second, whatever the recording is.
//
// Audio files are decoded by libsndfile (WAV with PCM, µ-law or A-law, AIFF,
// AU, FLAC, Ogg, W64, RF64, CAF ...), their channels mixed (the mean) or one
// of them taken, and resampled to 8000 Hz by libsoxr. Headerless raw
// recordings are recognised by the name (".raw") or by request, in the
// layouts of TRawEncoding and at any rate.
//
// Two ways of reading:
//  - a raw recording in the detector's own layout (s16le, 8000 Hz, one
//    channel) in a regular file is read where asked, as before: any position
//    may be asked for, any number of times;
//  - everything else (converted formats, standard input, pipes) is decoded
//    from start to end once. The reader keeps the last WindowSamples samples
//    it produced, so that the detector may ask again for what it has not yet
//    consumed; memory stays the same however long the recording is. A
//    request before the window is an error, never a skip.
//
// Standard input ("-") and other streams that have no name to go by are
// read as audio when libsndfile recognises their header, otherwise as raw.
//
// Recordings need not be files: a file's contents already in memory
// (OpenBytes) are read as the file would be; an array of samples in memory
// (OpenArray) of any sample type, rate and channel count goes the stream
// path; 8000 Hz mono 16-bit samples in memory are read in place (OpenSamples:
// SamplesAt hands out pointers into them, nothing is copied). Memory handed
// to a reader stays the caller's and must outlive the open recording.
//
// Open and Close belong to one thread, Read to one thread at a time (the
// detector's worker while a run lasts); the reader has no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TRawEncoding { reS16LE, reS16BE, reU8, reULaw, reALaw };

// How a recording is to be read: the raw layout and the channel.
struct TRecordingFormat {
    bool ForceRaw = false; // read as raw whatever the name
    int RawRate = 8000;    // samples per second of a raw recording
    TRawEncoding RawEncoding = reS16LE;
    int Channel = 0; // 1-based channel to take; 0 mixes them all

    // "s16le", "s16be", "u8", "ulaw", "alaw".
    static bool ParseEncoding(const std::string& Text, TRawEncoding& Encoding);
    static const char* EncodingName(TRawEncoding Encoding);
};

// Samples in memory: Frames frames of Channels channels, at Rate per second.
// Strides are in bytes, so that any strided view can be read where it lies.
enum TSampleType { stInt8, stUInt8, stInt16, stInt32, stFloat32, stFloat64 };
struct TSampleArray {
    const void* Data = nullptr;
    TSampleType Type = stInt16;
    std::int64_t Frames = 0;
    int Channels = 1;
    std::int64_t FrameStride = 2;   // bytes from one frame to the next
    std::int64_t ChannelStride = 2; // bytes from one channel to the next
    double Rate = 8000;
};

class TRecordingReader {
public:
    static constexpr int SampleRate = 8000;
    // What may be asked for again of a stream: 30 s, three of the single-file
    // program's buffers.
    static constexpr int WindowSamples = 240000;
    // The extensions of recordings, as a file dialog's patterns.
    static constexpr const char* DialogPatterns =
        "*.raw;*.wav;*.flac;*.ogg;*.oga;*.opus;*.aif;*.aiff;*.aifc;*.au;*.snd;*.w64;*.rf64;*.caf";

    TRecordingReader();
    ~TRecordingReader();
    TRecordingReader(const TRecordingReader&) = delete;
    TRecordingReader& operator=(const TRecordingReader&) = delete;

    // Opens FileName ("-" for standard input). False, with the reason in
    // Error (the file's name is the caller's to add), when the file cannot
    // be opened or is neither audio nor raw by name or option.
    bool Open(const std::string& FileName, const TRecordingFormat& Format, std::string& Error);
    // A recording's file contents in memory. Name decides raw or audio as a
    // file's name would (".raw", Format.ForceRaw); with an empty name the
    // contents are taken as standard input would be (audio when libsndfile
    // knows the header, otherwise raw).
    bool OpenBytes(const std::string& Name, const void* Bytes, size_t Size,
                   const TRecordingFormat& Format, std::string& Error);
    // Samples in memory, mixed or one channel taken (Format.Channel) and
    // resampled as an audio file's would be. 16-bit mono at 8000 Hz laid out
    // one after the other is read in place, as OpenSamples does.
    bool OpenArray(const TSampleArray& Array, const TRecordingFormat& Format, std::string& Error);
    // 8000 Hz mono samples in memory, read in place.
    void OpenSamples(const short* Samples, std::int64_t Count);
    // Moves the in-place view: Samples now holds the stream positions
    // FirstPosition to FirstPosition + Count, for a caller that feeds a
    // stream chunk by chunk. Ignored unless the recording is in place.
    void SetSampleWindow(const short* Samples, std::int64_t FirstPosition, std::int64_t Count);
    // In place: the samples from Position on and how many of them there are
    // (0 at or past the end); nullptr when the recording is not in place or
    // Position lies before the view.
    const short* SamplesAt(int Position, int& Available) const;
    bool IsInPlace() const;

    void Close();
    bool IsOpen() const;

    // Copies up to Count samples from Position on into Buffer. Returns how
    // many were copied, fewer than Count only at the end of the recording;
    // -1 on a read or decoding error or a position no longer held (see
    // GetError).
    int Read(int Position, short* Buffer, int Count);
    const std::string& GetError() const { return FError; }

    // A remark on the recording that is no error, known once it has been
    // read to its end (a raw recording with an odd number of bytes); empty
    // when there is none.
    const std::string& GetWarning() const { return FWarning; }

    // "raw s16le 8000 Hz", "WAV (Microsoft) pcm16 44100 Hz 2 ch, channels mixed".
    const std::string& GetDescription() const { return FDescription; }
    // True when positions are read where asked (no window applies).
    bool IsSeekable() const;
    // Channels the open recording has (a raw recording has one).
    int GetChannelCount() const { return FChannelCount; }

    struct TState; // the open recording

private:
    // The rest of opening once the kind is known: raw (read where asked when
    // Positioned allows it, Size bytes) or audio through libsndfile.
    bool OpenDecided(std::unique_ptr<TState> State, bool Raw, bool Positioned, std::int64_t Size,
                     const TRecordingFormat& Format, std::string& Error);
    bool StartStream(std::unique_ptr<TState> State, int Channel, std::string& Error);

    std::unique_ptr<TState> FState;
    std::string FError;
    std::string FWarning;
    std::string FDescription;
    int FChannelCount = 1;
};

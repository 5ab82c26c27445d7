// A recording is read along one of two paths. The direct path answers a
// request with a positioned read of the file. The stream path decodes once
// from the start: a decoder (libsndfile, or the raw layouts below) gives
// frames of float samples at the recording's rate; they are mixed or one
// channel taken, resampled to 8000 Hz by libsoxr when the rate differs,
// rounded to 16 bits and appended to a ring that holds the last
// WindowSamples samples. Requests are answered from the ring, decoding on
// as far as they reach.
#include "RecordingReader.h"

#include "AudioLibraries.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Raw input is mono, so without a resampler one step appends at most 4096 samples to the ring.
// StepFrames lowers this where resampling would multiply it.
constexpr int BlockFrames = 4096; // frames decoded per step of the stream path
// The audio chunk size a writer that streams its header before it knows the
// length puts there; any other size larger than the file holds means the
// file was cut.
constexpr long long UnknownDataSize = 0xFFFFFFFFLL;

std::string SystemReason(int Error) {
    return std::strerror(Error);
}

// Only the file name's characters are lowered, so Tail must be given in lower case: "song.RAW"
// matches ".raw".
bool EndsWith(const std::string& Text, const std::string& Tail) {
    if (Text.size() < Tail.size())
        return false;
    return std::equal(Tail.rbegin(), Tail.rend(), Text.rbegin(), [](char A, char B) {
        return std::tolower(static_cast<unsigned char>(A)) == B;
    });
}

// G.711 expansions to 16-bit linear.
short ULawToLinear(unsigned char Code) {
    // μ-law stores the complement of the code. After that, bits 4-6 are the segment and bits 0-3
    // the step, and a bias of 0x84 added before the shift and taken off after gives the magnitude.
    // Code 0xFF becomes 0, and code 0x00 becomes -32124, since ((15 << 3) + 0x84) << 7 is 32256,
    // less 0x84.
    Code = static_cast<unsigned char>(~Code);
    int Exponent = (Code >> 4) & 0x07;
    int Mantissa = Code & 0x0F;
    int Magnitude = (((Mantissa << 3) + 0x84) << Exponent) - 0x84;
    return static_cast<short>((Code & 0x80) ? -Magnitude : Magnitude);
}

short ALawToLinear(unsigned char Code) {
    // A-law toggles its even bits with 0x55, and a set sign bit means positive here, the opposite
    // of μ-law. Segment 0 is linear. Example: 0xD5 becomes 0x80, which is segment 0, step 0,
    // magnitude 8, so +8.
    Code ^= 0x55;
    int Exponent = (Code >> 4) & 0x07;
    int Mantissa = Code & 0x0F;
    int Magnitude =
        Exponent == 0 ? (Mantissa << 4) + 8 : ((Mantissa << 4) + 0x108) << (Exponent - 1);
    return static_cast<short>((Code & 0x80) ? Magnitude : -Magnitude);
}

// Only the two 16-bit layouts take two bytes; u8, μ-law and A-law take one.
int BytesPerSample(TRawEncoding Encoding) {
    return (Encoding == reS16LE || Encoding == reS16BE) ? 2 : 1;
}

// Magic numbers of the containers libsndfile reads, for streams that have
// no name to go by.
bool LooksLikeAudioHeader(const unsigned char* Head, size_t Size) {
    static const char* const Magics[] = {"RIFF", "RIFX", "RF64", "FORM", ".snd", "dns.",
                                         "fLaC", "OggS", "caff", "riff", "wvpk", "2BIT"};
    // Fewer than four bytes can match no entry, so a short or empty stream counts as headerless.
    if (Size < 4)
        return false;
    for (const char* Magic : Magics)
        if (std::memcmp(Head, Magic, 4) == 0)
            return true;
    return false;
}

// Frames of interleaved float samples in full-scale units, from a start.
class TDecoder {
public:
    virtual ~TDecoder() = default;
    // Frames decoded (0 at the end), or -1 with Error set.
    virtual int ReadFrames(float* Interleaved, int Frames, std::string& Error) = 0;
    // Channels stays 1 for the raw decoder, which never sets it.
    int Channels = 1;
    double Rate = 8000;
};

class TSndfileDecoder : public TDecoder {
public:
    TSndfileDecoder(const AudioLibraries::TSndfile& Sndfile, SNDFILE* File, const SF_INFO& Info)
        : FSndfile(Sndfile), FFile(File) {
        Channels = Info.channels;
        Rate = Info.samplerate;
        // The length the header declares. A stream that stops short of it
        // was cut off. (A regular file is measured by libsndfile, which
        // then declares what the file holds.) Writers that stream a header
        // before they know the length put the largest size there, or none.
        FDeclaredFrames = Info.frames;
        // Declared lengths of 2^30 samples or more, counted across channels, are not held against
        // the stream. With two channels the bound is 536870912 frames.
        UnknownLength = (sf_count_t{1} << 30) / Info.channels;
        // In a file libsndfile reads what is there and notes in its log
        // when the audio chunk (WAV "data", AIFF "SSND") declares more.
        char Log[8192] = {};
        // Log is zero-filled, so an empty log ends the scan at once.
        FSndfile.Command(File, SFC_GET_LOG_INFO, Log, sizeof Log);
        // Scans the log line by line. Each line that matches either pattern and declares more than
        // it holds sets FTruncation, so the last such line is the one reported. Example: "data :
        // 100000 (should be 80000)" gives "declares 100000 bytes of audio, it holds 80000".
        for (const char* Line = Log; *Line;) {
            long long Declared = 0, Held = 0;
            // The Declared > 0 and marker checks keep a header written before its length was known
            // from counting as a cut file.
            if ((std::sscanf(Line, "data : %lld (should be %lld)", &Declared, &Held) == 2 ||
                 std::sscanf(Line, "SSND : %lld (should be %lld)", &Declared, &Held) == 2) &&
                Declared > Held && Declared != UnknownDataSize && Declared > 0)
                FTruncation = "the file ends early: its header declares " +
                              std::to_string(Declared) + " bytes of audio, it holds " +
                              std::to_string(Held);
            const char* Next = std::strchr(Line, '\n');
            if (!Next)
                break;
            Line = Next + 1;
        }
    }
    // Closing the SNDFILE leaves the descriptor open, because it was opened with SF_FALSE. TState
    // closes the descriptor itself when it owns it.
    ~TSndfileDecoder() override { FSndfile.Close(FFile); }
    int ReadFrames(float* Interleaved, int Frames, std::string& Error) override {
        sf_count_t Got = FSndfile.ReadfFloat(FFile, Interleaved, Frames);
        // A failure is taken from either a negative count or an error pending on the handle, and
        // its text comes from that handle.
        if (Got < 0 || FSndfile.Error(FFile) != SF_ERR_NO_ERROR) {
            Error = FSndfile.StrError(FFile);
            return -1;
        }
        FFramesRead += Got;
        // A cut file is reported only once libsndfile has nothing more to give, so every frame the
        // file does hold reaches the ring first.
        if (Got == 0 && !FTruncation.empty()) {
            Error = FTruncation;
            return -1;
        }
        // For a stream, stopping short of the header's frame count is an error unless the count is
        // at or above the unknown-length bound; a declared 0 never triggers it. Example: 16000
        // frames declared, 12000 read, then 0 gives "after 12000 of its 16000 frames".
        if (Got == 0 && FFramesRead < FDeclaredFrames && FDeclaredFrames < UnknownLength) {
            Error = "the recording ends early, after " + std::to_string(FFramesRead) + " of its " +
                    std::to_string(FDeclaredFrames) + " frames";
            return -1;
        }
        return static_cast<int>(Got);
    }

private:
    const AudioLibraries::TSndfile& FSndfile;
    SNDFILE* FFile;
    sf_count_t FDeclaredFrames = 0;
    sf_count_t UnknownLength = 0;
    std::string FTruncation;
    sf_count_t FFramesRead = 0;
};

// Headerless samples read front to back, from a descriptor or from memory.
class TRawDecoder : public TDecoder {
public:
    // The descriptor form uses read(), so it consumes the input from the descriptor's current
    // offset. FBytes starts large enough for one 16-bit block.
    TRawDecoder(int Handle, TRawEncoding Encoding, int SampleRate)
        : FHandle(Handle), FEncoding(Encoding), FBytes(BlockFrames * 2) {
        Rate = SampleRate;
    }
    TRawDecoder(const unsigned char* Memory, size_t Size, TRawEncoding Encoding, int SampleRate)
        : FMemory(Memory), FMemorySize(Size), FEncoding(Encoding), FBytes(BlockFrames * 2) {
        Rate = SampleRate;
    }
    // Fills FBytes until Wanted bytes are in or the source ends. It then decodes Have / Width
    // whole samples into Samples, scaled so that 32768 is full scale. One frame is one sample, as
    // raw input is mono.
    int ReadFrames(float* Samples, int Frames, std::string& Error) override {
        const int Width = BytesPerSample(FEncoding);
        const size_t Wanted = static_cast<size_t>(Frames) * Width;
        if (FBytes.size() < Wanted)
            FBytes.resize(Wanted);
        // The read loop stops short of Wanted only at the end of the source, so a leftover byte
        // arises only there. That byte is put back at FBytes[0] on the next call, which reads
        // nothing more, returns 0 and keeps it, so OddByteLeft stays true.
        size_t Have = FCarry;
        if (FCarry)
            FBytes[0] = FCarryByte;
        FCarry = 0;
        while (Have < Wanted && !FEnded) {
            ssize_t Got = ReadSome(FBytes.data() + Have, Wanted - Have);
            // A read cut short by a signal is retried, not taken as an error.
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got < 0) {
                Error = SystemReason(errno);
                return -1;
            }
            // A zero read marks the end; this loop stops, and later calls skip reading.
            if (Got == 0)
                FEnded = true;
            Have += static_cast<size_t>(Got);
            TotalBytes += static_cast<std::int64_t>(Got);
        }
        const int Count = static_cast<int>(Have / Width);
        if (Have % Width) {
            FCarry = 1;
            FCarryByte = FBytes[Have - 1];
        }
        const unsigned char* B = FBytes.data();
        for (int N = 0; N < Count; ++N) {
            int Value = 0;
            switch (FEncoding) {
            case reS16LE:
                // The cast to int16_t makes words of 0x8000 and above negative: bytes 0x00 0x80
                // give -32768.
                Value = static_cast<std::int16_t>(B[2 * N] | (B[2 * N + 1] << 8));
                break;
            case reS16BE:
                Value = static_cast<std::int16_t>((B[2 * N] << 8) | B[2 * N + 1]);
                break;
            case reU8:
                // Unsigned 8-bit is centred on 128: 0 gives -32768 and 255 gives 32512.
                Value = (B[N] - 128) << 8;
                break;
            case reULaw:
                Value = ULawToLinear(B[N]);
                break;
            case reALaw:
                Value = ALawToLinear(B[N]);
                break;
            }
            Samples[N] = static_cast<float>(Value) / 32768.0f;
        }
        return Count;
    }
    // At the end: a byte left over that made no sample.
    bool OddByteLeft() const { return FEnded && FCarry != 0; }
    // Counts every byte taken from the source, including an odd last byte.
    std::int64_t TotalBytes = 0;

private:
    ssize_t ReadSome(unsigned char* Into, size_t Count) {
        if (!FMemory)
            return ::read(FHandle, Into, Count);
        // FMemoryAt never passes FMemorySize, so the subtraction cannot wrap. At the end Taken is
        // 0, which the caller reads as the end, just as read() returning 0.
        const size_t Taken = std::min(Count, FMemorySize - FMemoryAt);
        if (Taken > 0)
            std::memcpy(Into, FMemory + FMemoryAt, Taken);
        FMemoryAt += Taken;
        return static_cast<ssize_t>(Taken);
    }

    int FHandle = -1;
    const unsigned char* FMemory = nullptr;
    size_t FMemorySize = 0, FMemoryAt = 0;
    TRawEncoding FEncoding;
    std::vector<unsigned char> FBytes;
    bool FEnded = false;
    int FCarry = 0;
    unsigned char FCarryByte = 0;
};

// Frames of a sample array in memory, converted to full-scale floats as
// libsndfile converts the same sample types of a file.
class TArrayDecoder : public TDecoder {
public:
    // FArray is a copy of the description, but Data is read through its pointer at every call, so
    // the samples must stay valid while the reader uses them.
    explicit TArrayDecoder(const TSampleArray& Array) : FArray(Array) {
        Channels = Array.Channels;
        Rate = Array.Rate;
    }
    int ReadFrames(float* Interleaved, int Frames, std::string& Error) override {
        // Count is what remains, capped at Frames. Past the end it is 0, which the stream path
        // takes as the end.
        const std::int64_t Count = std::min<std::int64_t>(Frames, FArray.Frames - FNext);
        const unsigned char* Base = static_cast<const unsigned char*>(FArray.Data);
        const bool Floats = FArray.Type == stFloat32 || FArray.Type == stFloat64;
        for (std::int64_t F = 0; F < Count; ++F) {
            // FrameStride and ChannelStride are in bytes, added to a byte pointer, so frames need
            // not be packed or aligned.
            const unsigned char* Frame = Base + (FNext + F) * FArray.FrameStride;
            for (int C = 0; C < Channels; ++C) {
                const float Value = Convert(Frame + C * FArray.ChannelStride);
                // NaN and infinity are no sound: a resampler would spread
                // them over everything after them.
                if (Floats && !std::isfinite(Value)) {
                    Error = "frame " + std::to_string(FNext + F) + " holds " +
                            (std::isnan(Value) ? "NaN" : "an infinite value") +
                            ", which is no sample";
                    // Frames already written into Interleaved before the bad value are not
                    // counted; the call fails as a whole.
                    return -1;
                }
                *Interleaved++ = Value;
            }
        }
        FNext += Count;
        return static_cast<int>(Count);
    }

private:
    // Integers are divided by their type's full scale, so the most negative value gives -1.0: int8
    // -128 gives -1.0, and uint8 0 gives -1.0 and 255 gives 0.9921875. Floats pass through
    // unscaled, so values beyond ±1.0 are limited only later, in Append.
    float Convert(const unsigned char* At) const {
        switch (FArray.Type) {
        case stInt8:
            return Load<std::int8_t>(At) / 128.0f;
        case stUInt8:
            return (Load<std::uint8_t>(At) - 128) / 128.0f;
        case stInt16:
            return Load<std::int16_t>(At) / 32768.0f;
        case stInt32:
            return static_cast<float>(Load<std::int32_t>(At) / 2147483648.0);
        case stFloat32:
            return Load<float>(At);
        case stFloat64:
            return static_cast<float>(Load<double>(At));
        }
        return 0;
    }
    // memcpy reads a value at any byte offset without needing alignment.
    template <class T> static T Load(const unsigned char* At) {
        T Value;
        std::memcpy(&Value, At, sizeof Value);
        return Value;
    }

    TSampleArray FArray;
    std::int64_t FNext = 0;
};

// A file's contents in memory, as libsndfile's virtual file.
struct TMemoryFile {
    const unsigned char* Bytes = nullptr;
    sf_count_t Size = 0;
    sf_count_t At = 0;

    static SF_VIRTUAL_IO Io() {
        SF_VIRTUAL_IO Io{};
        // These lambdas capture nothing, so each converts to the plain function pointer that
        // SF_VIRTUAL_IO holds. Self is the TMemoryFile given to OpenVirtual.
        Io.get_filelen = [](void* Self) { return static_cast<TMemoryFile*>(Self)->Size; };
        Io.seek = [](sf_count_t Offset, int Whence, void* Self) {
            TMemoryFile& F = *static_cast<TMemoryFile*>(Self);
            // Seeks are clamped to the contents. With Size 100 and At 40, seek(-50, SEEK_CUR)
            // lands at 0 and seek(10, SEEK_END) at 100. SEEK_SET, or any other whence, counts from
            // 0.
            const sf_count_t From = Whence == SEEK_CUR ? F.At : Whence == SEEK_END ? F.Size : 0;
            F.At = std::clamp<sf_count_t>(From + Offset, 0, F.Size);
            return F.At;
        };
        Io.read = [](void* Into, sf_count_t Count, void* Self) {
            TMemoryFile& F = *static_cast<TMemoryFile*>(Self);
            // Reads stop at the end: with 10 bytes left, a read of 64 gives 10, and the next gives
            // 0.
            const sf_count_t Taken = std::clamp<sf_count_t>(Count, 0, F.Size - F.At);
            if (Taken > 0)
                std::memcpy(Into, F.Bytes + F.At, static_cast<size_t>(Taken));
            F.At += Taken;
            return Taken;
        };
        // Writes take nothing, as the contents are opened for reading only.
        Io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
        Io.tell = [](void* Self) { return static_cast<TMemoryFile*>(Self)->At; };
        return Io;
    }
};

} // namespace

struct TRecordingReader::TState {
    int Handle = -1;
    // Only a descriptor this reader opened is closed with the state; standard input is left open.
    bool OwnsHandle = false;
    bool Direct = false; // positioned reads of s16le 8000 Hz mono
    // Set when the direct source's byte count is odd. Its last byte makes no sample, and Read
    // warns when a read reaches it.
    bool OddSize = false;
    // A file's contents in memory (Direct reads them there), and the virtual
    // file libsndfile reads them through.
    const unsigned char* Memory = nullptr;
    size_t MemorySize = 0;
    TMemoryFile SoundMemory;
    // Both live inside TState, which stays in place while the unique_ptr that holds it moves, so
    // the pointers libsndfile keeps to them stay valid.
    SF_VIRTUAL_IO SoundIo{};
    // Samples read in place: they hold the positions InPlaceFirst to
    // InPlaceFirst + InPlaceCount.
    bool InPlaceView = false;
    const short* InPlace = nullptr;
    std::int64_t InPlaceFirst = 0, InPlaceCount = 0;

    // Stream path.
    std::unique_ptr<TDecoder> Decoder;
    // Non-owning, since Decoder owns it. Read asks it whether an odd byte was left at the end.
    TRawDecoder* Raw = nullptr; // the decoder when it is raw
    // 0 mixes all channels; N takes channel N, counted from 1.
    int Channel = 0;
    soxr_t Resampler = nullptr;
    const AudioLibraries::TSoxr* Soxr = nullptr; // loaded with the resampler
    bool DecoderEnded = false;
    bool Flushed = false;
    std::vector<float> Frames, Mono, Resampled;
    std::vector<short> Ring;
    // Also the position of the next sample to append. Sample P sits at Ring[P % WindowSamples] for
    // as long as P ≥ Produced - WindowSamples.
    std::int64_t Produced = 0; // samples appended to the ring so far

    ~TState() {
        // The decoder is released before the descriptor is closed, so the libsndfile decoder's
        // close runs while its descriptor still exists.
        if (Resampler)
            Soxr->Delete(Resampler);
        Decoder.reset();
        if (OwnsHandle && Handle >= 0)
            ::close(Handle);
    }

    void Append(const float* Samples, size_t Count) {
        for (size_t N = 0; N < Count; ++N) {
            // nearbyint rounds in the current rounding mode, to nearest by default. The clamp
            // keeps full scale in range: 1.0 becomes 32768, stored as 32767, while -1.0 stays
            // -32768.
            float Scaled = std::nearbyint(Samples[N] * 32768.0f);
            if (std::isnan(Scaled)) // a float recording may hold anything
                Scaled = 0;
            Ring[static_cast<size_t>(Produced % WindowSamples)] =
                static_cast<short>(std::clamp(Scaled, -32768.0f, 32767.0f));
            ++Produced;
        }
    }

    // Decodes one block and appends what it gives. False at the end of the
    // recording (nothing more will come) or on an error (Error set).
    // Frames decoded per step: a block, or fewer where a very low rate
    // would turn a block into more samples than the window keeps (100 Hz
    // is 80 samples a frame), so that what a step adds is never lost
    // before it is read.
    int StepFrames() const {
        // A 44100 Hz source gives about 0.18 samples a frame, so a 4096-frame block makes about
        // 743 samples. Only when a block would make more than a quarter of the window is the step
        // cut to MostPerStep / SamplesPerFrame frames, and never below 1.
        const double SamplesPerFrame = 8000.0 / Decoder->Rate;
        const double MostPerStep = WindowSamples / 4.0;
        if (BlockFrames * SamplesPerFrame <= MostPerStep)
            return BlockFrames;
        return std::max(1, static_cast<int>(MostPerStep / SamplesPerFrame));
    }

    // Returns true while more may come, even when a step appended nothing because the resampler
    // held its input back. Returns false with Error empty only once everything is flushed.
    bool ProduceMore(std::string& Error) {
        if (Flushed)
            return false;
        int Got = 0;
        // Once the decoder has ended, later calls skip decoding and only drain the resampler.
        if (!DecoderEnded) {
            const int Channels = Decoder->Channels;
            const int Step = StepFrames();
            Frames.resize(static_cast<size_t>(Step) * Channels);
            Got = Decoder->ReadFrames(Frames.data(), Step, Error);
            if (Got < 0)
                return false;
            if (Got == 0)
                DecoderEnded = true;
            Mono.resize(static_cast<size_t>(Got));
            // Mixing averages the channels: a stereo frame {0.5, -0.1} gives 0.2, and with Channel
            // 2 it gives -0.1.
            for (int F = 0; F < Got; ++F) {
                const float* Frame = Frames.data() + static_cast<size_t>(F) * Channels;
                if (Channel > 0) {
                    Mono[F] = Frame[Channel - 1];
                } else {
                    float Sum = 0;
                    for (int C = 0; C < Channels; ++C)
                        Sum += Frame[C];
                    Mono[F] = Sum / static_cast<float>(Channels);
                }
            }
        }
        // Without resampling, a 0-frame block ends the recording at once, since nothing is held
        // back to flush.
        if (!Resampler) {
            Append(Mono.data(), static_cast<size_t>(Got));
            if (DecoderEnded)
                Flushed = true;
            return Got > 0;
        }
        // The resampler takes the block whole; at the end, an empty input
        // makes it give out what it still holds.
        size_t Capacity = static_cast<size_t>(BlockFrames) * 8000 / 4000 + 512;
        Resampled.resize(Capacity);
        const float* In = DecoderEnded ? nullptr : Mono.data();
        size_t InLeft = DecoderEnded ? 0 : static_cast<size_t>(Got);
        bool GaveAny = false;
        // With input, passes go on until all of it is used. At the end (In null), passes go on
        // until one gives no output, and then the stream is marked flushed.
        for (;;) {
            size_t Used = 0, Out = 0;
            soxr_error_t Failure =
                Soxr->Process(Resampler, In, InLeft, &Used, Resampled.data(), Capacity, &Out);
            if (Failure) {
                Error = std::string("resampling failed: ") + Failure;
                return false;
            }
            Append(Resampled.data(), Out);
            GaveAny = GaveAny || Out > 0;
            if (In) {
                In += Used;
                InLeft -= Used;
                if (InLeft == 0)
                    break;
            } else if (Out == 0) {
                Flushed = true;
                break;
            }
        }
        return GaveAny || !Flushed;
    }
};

// ---------------------------------------------------------------------------

bool TRecordingFormat::ParseEncoding(const std::string& Text, TRawEncoding& Encoding) {
    // Matches the exact names EncodingName gives, case included. Any other text leaves Encoding
    // unchanged and returns false.
    for (TRawEncoding E : {reS16LE, reS16BE, reU8, reULaw, reALaw})
        if (Text == EncodingName(E)) {
            Encoding = E;
            return true;
        }
    return false;
}

const char* TRecordingFormat::EncodingName(TRawEncoding Encoding) {
    switch (Encoding) {
    case reS16LE:
        return "s16le";
    case reS16BE:
        return "s16be";
    case reU8:
        return "u8";
    case reULaw:
        return "ulaw";
    case reALaw:
        return "alaw";
    }
    return "";
}

// ---------------------------------------------------------------------------

TRecordingReader::TRecordingReader() = default;

TRecordingReader::~TRecordingReader() = default;

bool TRecordingReader::IsOpen() const {
    return FState != nullptr;
}

// Only the direct path reports itself seekable; the in-place and stream paths do not.
bool TRecordingReader::IsSeekable() const {
    return FState && FState->Direct;
}

// Releasing the state closes what it owns: the decoder, the resampler and any descriptor it
// opened.
void TRecordingReader::Close() {
    FState.reset();
}

bool TRecordingReader::Open(const std::string& FileName, const TRecordingFormat& Format,
                            std::string& Error) {
    // Any open recording is closed first, so a failed Open leaves the reader closed, not on the
    // old recording.
    Close();
    FError.clear();
    FWarning.clear();
    FDescription.clear();
    FChannelCount = 1;
    auto State = std::make_unique<TState>();
    const bool Stdin = FileName == "-";
    if (Stdin) {
        State->Handle = STDIN_FILENO;
    } else {
        // O_CLOEXEC keeps the descriptor out of any program this process executes.
        State->Handle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (State->Handle < 0) {
            Error = SystemReason(errno);
            return false;
        }
        State->OwnsHandle = true;
    }
    struct stat Info {};
    if (::fstat(State->Handle, &Info) != 0) {
        Error = SystemReason(errno);
        return false;
    }
    // open() succeeds on a directory opened read-only, so a directory is turned away here with the
    // system's own text for EISDIR.
    if (S_ISDIR(Info.st_mode)) {
        Error = SystemReason(EISDIR);
        return false;
    }
    // Standard input redirected from a file is also regular. It goes to libsndfile through the
    // descriptor, but Positioned is false for it, so it is never read with positioned reads.
    const bool Regular = S_ISREG(Info.st_mode);

    // Which kind: raw by option or name; otherwise what libsndfile says of
    // a file, or of a stream the first bytes of its header.
    bool Raw = Format.ForceRaw || (!Stdin && EndsWith(FileName, ".raw"));
    bool StreamAudio = false;
    if (!Raw && !Regular) {
        // A pipe shows its first bytes without giving them up (tee); other
        // streams without a name are taken as raw.
        int Peek[2];
        unsigned char Head[4] = {};
        size_t HeadSize = 0;
        if (::pipe(Peek) == 0) {
            // tee copies up to four bytes from the head of the pipe into Peek without taking them
            // from the input, so the decoder later reads the stream from its first byte. On
            // anything but a pipe tee fails, leaving HeadSize 0. If fewer than four bytes are
            // there, it waits 5 ms and tries again, at most 2000 times, about ten seconds in all.
            for (int Tries = 0; Tries < 2000 && HeadSize < sizeof Head; ++Tries) {
                ssize_t Copied = ::tee(State->Handle, Peek[1], sizeof Head, 0);
                if (Copied <= 0)
                    break; // the end, or no pipe
                HeadSize = static_cast<size_t>(::read(Peek[0], Head, sizeof Head));
                if (HeadSize < sizeof Head) // more is on its way
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::close(Peek[0]);
            ::close(Peek[1]);
        }
        StreamAudio = LooksLikeAudioHeader(Head, HeadSize);
        // Inside this branch the input is never a regular file, so this amounts to Raw =
        // !StreamAudio: a stream without a recognised header is taken as raw.
        Raw = !StreamAudio && (Stdin || !Regular);
    }
    // Positioned reads need a regular file opened by name; its size decides OddSize.
    return OpenDecided(std::move(State), Raw, Regular && !Stdin, Info.st_size, Format, Error);
}

bool TRecordingReader::OpenBytes(const std::string& Name, const void* Bytes, size_t Size,
                                 const TRecordingFormat& Format, std::string& Error) {
    Close();
    FError.clear();
    FWarning.clear();
    FDescription.clear();
    auto State = std::make_unique<TState>();
    State->Memory = static_cast<const unsigned char*>(Bytes);
    // A null buffer counts as empty, whatever Size says.
    State->MemorySize = Bytes ? Size : 0;
    bool Raw = Format.ForceRaw || EndsWith(Name, ".raw");
    // Without a name, as standard input: audio when the header says so.
    if (!Raw && Name.empty())
        Raw = !LooksLikeAudioHeader(State->Memory, State->MemorySize);
    // Memory always counts as positioned, since Read can copy from any offset in it.
    return OpenDecided(std::move(State), Raw, true, static_cast<std::int64_t>(State->MemorySize),
                       Format, Error);
}

bool TRecordingReader::OpenArray(const TSampleArray& Array, const TRecordingFormat& Format,
                                 std::string& Error) {
    Close();
    FError.clear();
    FWarning.clear();
    FDescription.clear();
    // A negative frame count, or missing data for frames that exist, is refused with the same
    // message as no channels.
    if (Array.Channels < 1 || Array.Frames < 0 || (!Array.Data && Array.Frames > 0)) {
        Error = "the samples have no channels";
        return false;
    }
    // Written as a negated range so that a NaN rate, which fails every comparison, is refused too.
    if (!(Array.Rate >= 1 && Array.Rate <= 1e7)) {
        Error = "the sample rate must be from 1 to 10000000 per second";
        return false;
    }
    if (Format.Channel > Array.Channels) {
        Error = "the recording has " + std::to_string(Array.Channels) + " channel(s); channel " +
                std::to_string(Format.Channel) + " names none";
        return false;
    }
    // Packed 16-bit mono at the output rate needs no conversion, so it is served in place without
    // a copy.
    if (Array.Type == stInt16 && Array.Rate == SampleRate && Array.Channels == 1 &&
        Array.FrameStride == 2) {
        OpenSamples(static_cast<const short*>(Array.Data), Array.Frames);
        return true;
    }
    auto State = std::make_unique<TState>();
    State->Decoder = std::make_unique<TArrayDecoder>(Array);
    FDescription = "samples " + std::to_string(static_cast<long long>(Array.Rate)) + " Hz " +
                   std::to_string(Array.Channels) + " ch";
    return StartStream(std::move(State), Format.Channel, Error);
}

// The samples are not copied: the caller keeps them alive and may move the window with
// SetSampleWindow. A null pointer or a negative count opens an empty view.
void TRecordingReader::OpenSamples(const short* Samples, std::int64_t Count) {
    Close();
    FError.clear();
    FWarning.clear();
    auto State = std::make_unique<TState>();
    State->InPlaceView = true;
    State->InPlace = Samples;
    State->InPlaceCount = Samples ? std::max<std::int64_t>(Count, 0) : 0;
    FDescription = "samples 8000 Hz in place";
    FState = std::move(State);
}

void TRecordingReader::SetSampleWindow(const short* Samples, std::int64_t FirstPosition,
                                       std::int64_t Count) {
    // Ignored unless the reader is an in-place view.
    if (!FState || !FState->InPlaceView)
        return;
    FState->InPlace = Samples;
    FState->InPlaceFirst = FirstPosition;
    FState->InPlaceCount = Count;
}

bool TRecordingReader::IsInPlace() const {
    return FState && FState->InPlaceView;
}

const short* TRecordingReader::SamplesAt(int Position, int& Available) const {
    Available = 0;
    // Positions before the window are gone, and Read reports them as no longer held.
    if (!FState || !FState->InPlaceView || Position < FState->InPlaceFirst)
        return nullptr;
    // No samples at all still make a (empty) buffer, so that a run over
    // nothing ends as the end of a recording does.
    static const short NoSamples[1] = {0};
    if (!FState->InPlace || FState->InPlaceCount <= 0)
        return NoSamples;
    // With InPlaceFirst 1000, InPlaceCount 500 and Position 1200, Offset is 200, and 300 samples
    // are available from InPlace + 200. At Position 1600, Available is 0 and the pointer is
    // clamped to the window's end.
    const std::int64_t Offset = Position - FState->InPlaceFirst;
    const std::int64_t Left = std::max<std::int64_t>(0, FState->InPlaceCount - Offset);
    // Capped at the int maximum, since Available is an int while the view's count is 64-bit.
    Available = static_cast<int>(std::min<std::int64_t>(Left, std::numeric_limits<int>::max()));
    return FState->InPlace + std::min(Offset, FState->InPlaceCount);
}

bool TRecordingReader::OpenDecided(std::unique_ptr<TState> State, bool Raw, bool Positioned,
                                   std::int64_t Size, const TRecordingFormat& Format,
                                   std::string& Error) {
    if (Raw) {
        // Only s16le at 8000 Hz is already in the output layout, so its bytes can be copied
        // straight into samples.
        const bool Direct = Positioned && Format.RawEncoding == reS16LE && Format.RawRate == 8000;
        FDescription = std::string("raw ") + TRecordingFormat::EncodingName(Format.RawEncoding) +
                       " " + std::to_string(Format.RawRate) + " Hz";
        // Channel 0 and channel 1 both pass, since raw input has one channel.
        if (Format.Channel > 1) {
            Error = "a raw recording has one channel; --channel " + std::to_string(Format.Channel) +
                    " names none";
            return false;
        }
        if (Direct) {
            State->Direct = true;
            // With 8001 bytes, the last byte makes no sample.
            State->OddSize = Size % 2 != 0;
        } else {
            // Memory is used whenever it is set, so input from OpenBytes never touches a
            // descriptor.
            auto Decoder = State->Memory
                               ? std::make_unique<TRawDecoder>(State->Memory, State->MemorySize,
                                                               Format.RawEncoding, Format.RawRate)
                               : std::make_unique<TRawDecoder>(State->Handle, Format.RawEncoding,
                                                               Format.RawRate);
            State->Raw = Decoder.get();
            State->Decoder = std::move(Decoder);
        }
    } else {
        // libsndfile is loaded here, the first time a non-raw recording is opened. A failed load
        // fails this Open with the loader's reason.
        const AudioLibraries::TSndfile* Sndfile = AudioLibraries::Sndfile(Error);
        if (!Sndfile)
            return false;
        SF_INFO SoundInfo{};
        SNDFILE* Sound = nullptr;
        if (State->Handle >= 0) {
            // SF_FALSE means closing the SNDFILE leaves the descriptor open, for TState to close
            // if it owns it.
            Sound = Sndfile->OpenFd(State->Handle, SFM_READ, &SoundInfo, SF_FALSE);
        } else {
            State->SoundMemory.Bytes = State->Memory;
            State->SoundMemory.Size = static_cast<sf_count_t>(State->MemorySize);
            State->SoundIo = TMemoryFile::Io();
            Sound =
                Sndfile->OpenVirtual(&State->SoundIo, SFM_READ, &SoundInfo, &State->SoundMemory);
        }
        if (!Sound) {
            // StrError(nullptr) gives the text of the last failed open.
            Error = std::string("neither an audio format that libsndfile reads (") +
                    Sndfile->StrError(nullptr) + ") nor raw by its name (.raw) or --raw";
            return false;
        }
        if (SoundInfo.channels < 1 || SoundInfo.samplerate < 1) {
            // No decoder owns Sound yet, so each early exit closes it here.
            Sndfile->Close(Sound);
            Error = "the recording declares no channels or no sample rate";
            return false;
        }
        if (Format.Channel > SoundInfo.channels) {
            Sndfile->Close(Sound);
            Error = "the recording has " + std::to_string(SoundInfo.channels) +
                    " channel(s); --channel " + std::to_string(Format.Channel) + " names none";
            return false;
        }
        SF_FORMAT_INFO Major{};
        // Asks libsndfile for the name of the container type alone, the bits under
        // SF_FORMAT_TYPEMASK. Without a name, the description says "audio".
        Major.format = SoundInfo.format & SF_FORMAT_TYPEMASK;
        Sndfile->Command(nullptr, SFC_GET_FORMAT_INFO, &Major, sizeof Major);
        FDescription = std::string(Major.name ? Major.name : "audio") + " " +
                       std::to_string(SoundInfo.samplerate) + " Hz " +
                       std::to_string(SoundInfo.channels) + " ch";
        // From here the decoder owns Sound and closes it when the state is released.
        State->Decoder = std::make_unique<TSndfileDecoder>(*Sndfile, Sound, SoundInfo);
        FChannelCount = SoundInfo.channels;
    }

    // Raw input that is not direct, and every libsndfile recording, have a decoder and go on to
    // the stream setup.
    if (State->Decoder)
        return StartStream(std::move(State), Format.Channel, Error);
    FState = std::move(State);
    return true;
}

bool TRecordingReader::StartStream(std::unique_ptr<TState> State, int Channel, std::string& Error) {
    State->Channel = Channel;
    // The ring starts as WindowSamples zeros. Produced starts at 0, and Read copies only positions
    // below Produced, so these zeros are never read as audio.
    State->Ring.assign(WindowSamples, 0);
    // libsoxr is loaded only for a rate other than SampleRate; a source at SampleRate appends its
    // decoded samples as they are.
    if (State->Decoder->Rate != SampleRate) {
        State->Soxr = AudioLibraries::Soxr(Error);
        if (!State->Soxr)
            return false;
        soxr_error_t Failure = nullptr;
        // Float32 interleaved in and out, with one channel, since ProduceMore mixes or picks a
        // channel before resampling. High quality with default settings.
        soxr_io_spec_t Io = State->Soxr->IoSpec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t Quality = State->Soxr->QualitySpec(SOXR_HQ, 0);
        State->Resampler = State->Soxr->Create(State->Decoder->Rate, SampleRate, 1, &Failure, &Io,
                                               &Quality, nullptr);
        if (Failure || !State->Resampler) {
            Error =
                std::string("the resampler refused the rate: ") + (Failure ? Failure : "unknown");
            // Returning drops State, which closes the decoder and any descriptor it owns.
            return false;
        }
    }
    FState = std::move(State);
    return true;
}

int TRecordingReader::Read(int Position, short* Buffer, int Count) {
    if (!FState) {
        FError = "no recording is open";
        return -1;
    }
    // Count 0 at a valid position returns 0 on every path without reading anything.
    if (Position < 0 || Count < 0) {
        FError = "position " + std::to_string(Position) + " is outside the recording";
        return -1;
    }
    TState& S = *FState;
    // In place: copies what the window holds from Position on, which may be fewer than Count, or
    // none past its end.
    if (S.InPlaceView) {
        int Available = 0;
        const short* From = SamplesAt(Position, Available);
        if (!From) {
            FError = "position " + std::to_string(Position) + " is no longer held";
            return -1;
        }
        const int Copied = std::min(Count, Available);
        if (Copied > 0)
            std::memcpy(Buffer, From, static_cast<size_t>(Copied) * sizeof(short));
        return Copied;
    }
    if (S.Direct && S.Memory) {
        const size_t Whole = S.MemorySize / 2;
        // Example: 9 bytes hold 4 samples. Position 3 with Count 5 copies 1 sample, and since the
        // last byte is odd, it warns.
        const size_t From = std::min(static_cast<size_t>(Position), Whole);
        const size_t Copied = std::min(static_cast<size_t>(Count), Whole - From);
        if (Copied > 0)
            std::memcpy(Buffer, S.Memory + 2 * From, Copied * 2);
        if (Copied < static_cast<size_t>(Count) && S.OddSize)
            FWarning = "odd number of bytes: the last byte was ignored";
        return static_cast<int>(Copied);
    }
    if (S.Direct) {
        char* Bytes = reinterpret_cast<char*>(Buffer);
        const size_t Wanted = static_cast<size_t>(Count) * 2;
        size_t Have = 0;
        // Positioned reads leave the descriptor's offset alone, so requests may come in any order.
        off_t At = static_cast<off_t>(Position) * 2;
        while (Have < Wanted) {
            ssize_t Got =
                ::pread(S.Handle, Bytes + Have, Wanted - Have, At + static_cast<off_t>(Have));
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got < 0) {
                FError = SystemReason(errno);
                return -1;
            }
            // 0 means the end of the file; a short read before that is continued.
            if (Got == 0)
                break;
            Have += static_cast<size_t>(Got);
        }
        if (Have < Wanted && S.OddSize)
            FWarning = "odd number of bytes: the last byte was ignored";
        // Samples are little-endian in the file, as on every host we build for.
        return static_cast<int>(Have / 2);
    }

    // Stream path: each pass decodes until the next wanted position is in the ring, then copies as
    // far as has been produced, so one call may decode many blocks.
    int Copied = 0;
    while (Copied < Count) {
        const std::int64_t Next = static_cast<std::int64_t>(Position) + Copied;
        while (S.Produced <= Next) {
            std::string Failure;
            // A false return with Failure empty is the end. If the stream ended before the wanted
            // position, Read returns what it has copied so far, which may be 0.
            if (!S.ProduceMore(Failure)) {
                if (!Failure.empty()) {
                    FError = Failure;
                    return -1;
                }
                if (S.Flushed && S.Produced <= Next) {
                    if (S.Raw && S.Raw->OddByteLeft())
                        FWarning = "odd number of bytes: the last byte was ignored";
                    return Copied;
                }
            }
        }
        // The ring keeps only positions from Produced - WindowSamples on; an older position has
        // been overwritten.
        if (Next < S.Produced - WindowSamples) {
            FError = "position " + std::to_string(Next) +
                     " was asked for again after the stream had moved on (only the last " +
                     std::to_string(WindowSamples) + " samples are kept)";
            return -1;
        }
        // Copies as far as has been produced. With Position 10, Count 5 and Produced 12, samples
        // 10 and 11 are copied, and the outer loop decodes on for 12.
        const std::int64_t Until =
            std::min<std::int64_t>(S.Produced, Position + std::int64_t{Count});
        for (std::int64_t K = Next; K < Until; ++K)
            Buffer[Copied++] = S.Ring[static_cast<size_t>(K % WindowSamples)];
    }
    return Copied;
}

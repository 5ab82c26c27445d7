// The reader against recordings that libsndfile and libsoxr write here from
// a dialgen recording: every layout must give the digits and times of the
// raw original, streams must be read exactly, and failures must say so.
#include "RecordingReader.h"
#include "../engine/Harness.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using harness::Samples;

// The process id in the name keeps concurrent runs of the test binary from clobbering each other's
// files in the shared temp directory.
std::string Temp(const std::string& Name) {
    return (fs::temp_directory_path() /
            ("recordings_test_" + std::to_string(::getpid()) + "_" + Name))
        .string();
}

// Tones and pulses, with a quiet line, as the programs meet them.
const Samples& Original() {
    // Built once on first use and shared by every test. Kinds gives one letter per digit, T for a
    // tone digit and P for a pulse digit.
    static const Samples S = [] {
        dialgen::RecordingSpec Spec;
        Spec.Digits = "5#7304";
        Spec.Kinds = "TTPPTP";
        Spec.Tone.ToneMs = 150;
        Spec.Tone.PauseMs = 300;
        return harness::FromSynth(dialgen::MakeRecording(Spec));
    }();
    return S;
}

std::vector<float> Resample(const Samples& In, double Rate) {
    // Out is sized from the rate ratio plus 64 samples of slack for rounding; for example, 1000
    // input samples at 44100 give 5512 + 64 = 5576.
    std::vector<float> Source(In.size()), Out(static_cast<size_t>(In.size() * Rate / 8000) + 64);
    for (size_t N = 0; N < In.size(); ++N)
        Source[N] = In[N] / 32768.0f;
    // At 8 kHz no resampling happens. The scaled copy goes back to 16 bit unchanged, which the
    // exact-read test relies on.
    if (Rate == 8000)
        return Source;
    size_t Done = 0;
    soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_HQ, 0);
    // soxr_oneshot returns null on success, and Done receives the number of output samples
    // actually produced.
    EXPECT_EQ(soxr_oneshot(8000, Rate, 1, Source.data(), Source.size(), nullptr, Out.data(),
                           Out.size(), &Done, &Io, &Quality, nullptr),
              nullptr);
    // Trims the unused slack.
    Out.resize(Done);
    return Out;
}

// Writes Channels channels at Rate in Format; the recording on channel
// OnChannel (0 = all of them), the others carry a quiet other sound.
std::string WriteSound(const std::string& Name, int Format, double Rate, int Channels = 1,
                       int OnChannel = 0) {
    std::vector<float> Mono = Resample(Original(), Rate);
    std::vector<float> Frames(Mono.size() * Channels);
    // Interleaves the frames: sample N of channel C goes to index N * Channels + C. OnChannel
    // counts from 1, hence C + 1.
    for (size_t N = 0; N < Mono.size(); ++N)
        for (int C = 0; C < Channels; ++C)
            Frames[N * Channels + C] =
                (OnChannel == 0 || OnChannel == C + 1)
                    ? Mono[N]
                    : 0.01f * static_cast<float>(std::sin(2 * M_PI * 300 * N / Rate));
    SF_INFO Info{};
    Info.samplerate = static_cast<int>(Rate);
    Info.channels = Channels;
    Info.format = Format;
    std::string Path = Temp(Name);
    SNDFILE* File = sf_open(Path.c_str(), SFM_WRITE, &Info);
    // sf_strerror(nullptr) reports the error of the last failed sf_open.
    EXPECT_NE(File, nullptr) << Name << ": " << sf_strerror(nullptr);
    // The path is still returned, so the case goes on and fails in the reader instead.
    if (!File)
        return Path;
    // With clipping on, floats that resampling pushes just past ±1 are clamped rather than wrapped
    // when converted to integer formats.
    sf_command(File, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    EXPECT_EQ(sf_writef_float(File, Frames.data(), static_cast<sf_count_t>(Mono.size())),
              static_cast<sf_count_t>(Mono.size()));
    sf_close(File);
    return Path;
}

std::string WriteBytes(const std::string& Name, const std::vector<unsigned char>& Bytes) {
    std::string Path = Temp(Name);
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
    return Path;
}

// Encodes Original() as raw bytes. reS16LE and reS16BE give 16-bit little or big endian, and any
// other encoding gives unsigned 8 bit: the high byte plus 128, so -32768 → 0, 0 → 128 and 32767 →
// 255.
std::vector<unsigned char> RawBytes(TRawEncoding Encoding) {
    std::vector<unsigned char> Bytes;
    for (short S : Original()) {
        auto U = static_cast<std::uint16_t>(S);
        if (Encoding == reS16LE)
            Bytes.insert(Bytes.end(), {static_cast<unsigned char>(U & 0xFF),
                                       static_cast<unsigned char>(U >> 8)});
        else if (Encoding == reS16BE)
            Bytes.insert(Bytes.end(), {static_cast<unsigned char>(U >> 8),
                                       static_cast<unsigned char>(U & 0xFF)});
        else
            Bytes.push_back(static_cast<unsigned char>((S >> 8) + 128));
    }
    return Bytes;
}

// Everything the reader gives from Path, in 80000-sample requests as the
// single-file program makes them.
Samples ReadAll(const std::string& Path, const TRecordingFormat& Format, std::string& Error) {
    // Reads at consecutive positions until a short read. A stream that ends exactly on a request
    // boundary takes one more request, which returns 0.
    TRecordingReader Reader;
    Samples All;
    Error.clear();
    if (!Reader.Open(Path, Format, Error))
        return All;
    std::vector<short> Buffer(80000);
    for (int Position = 0;;) {
        int Got = Reader.Read(Position, Buffer.data(), 80000);
        // A negative count is a failure. The samples gathered so far are returned with the
        // reader's message in Error.
        if (Got < 0) {
            Error = Reader.GetError();
            return All;
        }
        All.insert(All.end(), Buffer.begin(), Buffer.begin() + Got);
        Position += Got;
        if (Got < 80000)
            return All;
    }
}

harness::Run Detect(const Samples& S) {
    // Every comparison in this file runs through this blocking detector, so the reference and the
    // read samples are decoded the same way.
    TDigitDetector Detector(nullptr);
    Detector.SetBlocking(true);
    return harness::RunBlocking(Detector, S);
}

TEST(RecordingReader, EveryLayoutGivesTheDigitsAndTimesOfTheRawOriginal) {
    const harness::Run Reference = Detect(Original());
    // The reference itself must decode correctly, or matching it would prove nothing.
    ASSERT_EQ(harness::DigitsOf(Reference.Digits), "5#7304");
    struct Case {
        const char* Name;
        std::string Path;
        TRecordingFormat Format;
    };
    // Mixed keeps every default. Each other format sets only the fields its case needs.
    TRecordingFormat Mixed, Second, Raw44k, BigEndian, Unsigned;
    Second.Channel = 2;
    BigEndian.ForceRaw = true;
    BigEndian.RawEncoding = reS16BE;
    Unsigned.RawEncoding = reU8;
    Raw44k.RawRate = 44100;
    std::vector<float> Up = Resample(Original(), 44100);
    std::vector<unsigned char> Raw44kBytes;
    // Builds the 44.1 kHz raw bytes by hand: each resampled float is rounded back to 16 bit,
    // clamped (1.0 → 32768 clamps to 32767), then stored little endian.
    for (float V : Up) {
        auto U = static_cast<std::uint16_t>(
            static_cast<short>(std::clamp(std::lround(V * 32768.0f), -32768L, 32767L)));
        Raw44kBytes.insert(Raw44kBytes.end(), {static_cast<unsigned char>(U & 0xFF),
                                               static_cast<unsigned char>(U >> 8)});
    }
    // Every file is written while the array is built, before the loop, and each is removed after
    // its own check.
    const Case Cases[] = {
        {"WAV 8 kHz", WriteSound("a8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000), Mixed},
        {"WAV 16 kHz", WriteSound("a16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000), Mixed},
        {"WAV 44.1 kHz", WriteSound("a44.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100), Mixed},
        {"WAV 48 kHz", WriteSound("a48.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000), Mixed},
        {"WAV stereo, both channels",
         WriteSound("s.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2), Mixed},
        {"WAV stereo, the line on channel 2",
         WriteSound("s2.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, 2), Second},
        {"WAV µ-law", WriteSound("u.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000), Mixed},
        {"WAV A-law", WriteSound("al.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000), Mixed},
        {"FLAC 44.1 kHz", WriteSound("f.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100), Mixed},
        {"AIFF 22.05 kHz", WriteSound("a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050), Mixed},
        {"raw big-endian by option", WriteBytes("be.pcm", RawBytes(reS16BE)), BigEndian},
        {"raw unsigned 8 bit", WriteBytes("u8.raw", RawBytes(reU8)), Unsigned},
        {"raw 44.1 kHz", WriteBytes("r44.raw", Raw44kBytes), Raw44k},
    };
    for (const Case& C : Cases) {
        std::string Error;
        Samples Read = ReadAll(C.Path, C.Format, Error);
        EXPECT_EQ(Error, "") << C.Name;
        // Resampling there and back may change the length by a few samples, so 8 samples are
        // tolerated.
        EXPECT_NEAR(static_cast<double>(Read.size()), static_cast<double>(Original().size()), 8)
            << C.Name;
        harness::Run Got = Detect(Read);
        ASSERT_EQ(harness::DigitsOf(Got.Digits), "5#7304") << C.Name;
        // The ASSERT above guarantees equal digit strings, so both runs have the same number of
        // digits and indexing Reference stays in range.
        for (size_t I = 0; I < Got.Digits.size(); ++I) {
            EXPECT_EQ(Got.Digits[I].IsDTMF, Reference.Digits[I].IsDTMF) << C.Name << " " << I;
            // Digit starts may move by up to 64 ticks between a resampled layout and the original.
            EXPECT_NEAR(Got.Digits[I].Ticks, Reference.Digits[I].Ticks, 64) << C.Name << " " << I;
        }
        std::remove(C.Path.c_str());
    }
}

// The dialgen corpus as a user's recorder would have it: 44.1 kHz, stereo,
// 16 bit. Every recording must give the digits its raw original gives.
TEST(RecordingReader, ACorpusAt44kStereoGivesTheDigitsOfTheRawCorpus) {
    int Differ = 0;
    // Forty seeds give forty random specs. Each difference is reported with its seed, so
    // RandomSpec can reproduce it.
    for (std::uint32_t Seed = 1000; Seed < 1040; ++Seed) {
        dialgen::RecordingSpec Spec = dialgen::RandomSpec(Seed);
        const Samples Raw = harness::FromSynth(dialgen::MakeRecording(Spec));
        std::vector<float> Up = Resample(Raw, 44100);
        std::vector<float> Frames(Up.size() * 2);
        for (size_t N = 0; N < Up.size(); ++N)
            Frames[2 * N] = Frames[2 * N + 1] = Up[N];
        SF_INFO Info{};
        Info.samplerate = 44100;
        Info.channels = 2;
        Info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        std::string Path = Temp("corpus.wav");
        SNDFILE* File = sf_open(Path.c_str(), SFM_WRITE, &Info);
        ASSERT_NE(File, nullptr);
        sf_command(File, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        sf_writef_float(File, Frames.data(), static_cast<sf_count_t>(Up.size()));
        sf_close(File);
        std::string Error;
        // {} is a default format, so the reader decides by the file itself.
        Samples Read = ReadAll(Path, {}, Error);
        ASSERT_EQ(Error, "");
        const harness::Run Want = Detect(Raw), Got = Detect(Read);
        const std::string WantDigits = harness::DigitsOf(Want.Digits);
        const std::string GotDigits = harness::DigitsOf(Got.Digits);
        bool Same = WantDigits == GotDigits;
        // Equal digit strings mean equal counts, so Want is indexed in range. Starts within 64
        // ticks count as the same.
        for (size_t I = 0; Same && I < Got.Digits.size(); ++I)
            Same = std::abs(static_cast<int>(Got.Digits[I].Ticks) -
                            static_cast<int>(Want.Digits[I].Ticks)) <= 64;
        if (!Same) {
            ++Differ;
            ADD_FAILURE() << "seed " << Seed << " dialled " << Spec.Digits << " (" << Spec.Kinds
                          << "): raw " << WantDigits << ", 44.1 kHz stereo WAV " << GotDigits;
        }
        std::remove(Path.c_str());
    }
    EXPECT_EQ(Differ, 0);
}

TEST(RecordingReader, EightKilohertzMonoSixteenBitIsReadExactly) {
    std::string Path = WriteSound("exact.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000);
    std::string Error;
    // Exact equality is required: at 8 kHz mono 16 bit, no step may alter a sample.
    EXPECT_EQ(ReadAll(Path, {}, Error), Original());
    EXPECT_EQ(Error, "");
    std::remove(Path.c_str());
}

// Writes Bytes into a pipe from another thread; the reader opens the pipe
// by its /dev/fd name, which has no extension to go by.
struct PipeFeed {
    // Ends[0] is the read end, handed to the reader by name. Ends[1] is the write end, used and
    // closed by the writer thread.
    int Ends[2] = {-1, -1};
    std::thread Writer;
    explicit PipeFeed(std::vector<unsigned char> Bytes) {
        // The reader may stop reading before the end; the writer then gets
        // EPIPE instead of the signal.
        std::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(::pipe(Ends), 0);
        // Bytes is moved into the thread. It writes in chunks of at most 4096 and closes the write
        // end when done or when a write fails, which gives the reader end of file.
        Writer = std::thread([this, Bytes = std::move(Bytes)] {
            size_t Done = 0;
            while (Done < Bytes.size()) {
                ssize_t N = ::write(Ends[1], Bytes.data() + Done,
                                    std::min<size_t>(4096, Bytes.size() - Done));
                // With SIGPIPE ignored, a closed read end makes write return -1, and the loop
                // stops.
                if (N <= 0)
                    break;
                Done += static_cast<size_t>(N);
            }
            ::close(Ends[1]);
        });
    }
    std::string Name() const { return "/dev/fd/" + std::to_string(Ends[0]); }
    // Closing the read end first wakes a writer blocked on a full pipe, so the join returns even
    // if the reader stopped early.
    ~PipeFeed() {
        ::close(Ends[0]);
        Writer.join();
    }
};

std::vector<unsigned char> FileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(In)), {});
}

TEST(RecordingReader, PipesAreReadExactlyRawOrWithAHeader) {
    std::string Error;
    {
        // The scope makes the destructor join this feed's writer before the next feed starts.
        PipeFeed Feed(RawBytes(reS16LE));
        EXPECT_EQ(ReadAll(Feed.Name(), {}, Error), Original()) << "raw through a pipe";
        EXPECT_EQ(Error, "");
    }
    std::string Wav = WriteSound("pipe.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000);
    {
        PipeFeed Feed(FileBytes(Wav));
        EXPECT_EQ(ReadAll(Feed.Name(), {}, Error), Original()) << "WAV through a pipe";
        EXPECT_EQ(Error, "");
    }
    std::remove(Wav.c_str());
}

TEST(RecordingReader, AStreamKeepsABoundedWindowAndRefusesWhatLeftIt) {
    Samples Long;
    // Repeats the original until there are at least 600000 samples, far more than one 80000-sample
    // request, so the stream must drop old data.
    while (Long.size() < 600000)
        Long.insert(Long.end(), Original().begin(), Original().end());
    std::vector<unsigned char> Bytes;
    for (short S : Long)
        Bytes.insert(Bytes.end(), {static_cast<unsigned char>(static_cast<std::uint16_t>(S) & 0xFF),
                                   static_cast<unsigned char>(static_cast<std::uint16_t>(S) >> 8)});
    PipeFeed Feed(Bytes);
    TRecordingReader Reader;
    std::string Error;
    ASSERT_TRUE(Reader.Open(Feed.Name(), {}, Error)) << Error;
    // A pipe cannot seek, so anything asked for again must come from what the reader kept.
    EXPECT_FALSE(Reader.IsSeekable());
    std::vector<short> Buffer(80000);
    // Asked again from inside the last buffer, as the detector does.
    ASSERT_EQ(Reader.Read(0, Buffer.data(), 80000), 80000);
    // Starts 1000 samples back inside the previous request, and those samples must still be
    // available.
    ASSERT_EQ(Reader.Read(79000, Buffer.data(), 80000), 80000);
    EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Long.begin() + 79000));
    // Jumping forward on a pipe means reading through the skipped samples.
    ASSERT_EQ(Reader.Read(400000, Buffer.data(), 80000), 80000);
    EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Long.begin() + 400000));
    // Position 100000 lies before the window kept after the jump to 400000, so it is refused with
    // -1 and a message.
    EXPECT_EQ(Reader.Read(100000, Buffer.data(), 80000), -1) << "before the window";
    EXPECT_NE(Reader.GetError().find("asked for again"), std::string::npos) << Reader.GetError();
}

TEST(RecordingReader, FailuresAndWarningsSayWhat) {
    TRecordingReader Reader;
    std::string Error;
    // A missing file gives the system's text for ENOENT.
    EXPECT_FALSE(Reader.Open(Temp("missing.wav"), {}, Error));
    EXPECT_EQ(Error, "No such file or directory");

    std::string Text =
        WriteBytes("notes.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    EXPECT_FALSE(Reader.Open(Text, {}, Error));
    EXPECT_NE(Error.find("neither an audio format"), std::string::npos) << Error;
    TRecordingFormat Raw;
    Raw.ForceRaw = true;
    // With ForceRaw, the same text file opens as raw samples.
    EXPECT_TRUE(Reader.Open(Text, Raw, Error)) << "--raw reads anything";

    std::string Stereo = WriteSound("st.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2);
    TRecordingFormat Third;
    Third.Channel = 3;
    EXPECT_FALSE(Reader.Open(Stereo, Third, Error));
    // Channel 3 of a 2-channel file is refused, and the message names the channel count.
    EXPECT_NE(Error.find("2 channel"), std::string::npos) << Error;

    // A WAV cut short: its header promises more than comes.
    std::vector<unsigned char> Cut = FileBytes(Stereo);
    // Keeps half the bytes while the header still declares the full data size.
    Cut.resize(Cut.size() / 2);
    {
        PipeFeed Feed(Cut);
        ReadAll(Feed.Name(), {}, Error);
        EXPECT_NE(Error.find("ends early"), std::string::npos) << Error;
    }
    // The same in a file.
    std::string CutFile = WriteBytes("cut.wav", Cut);
    ReadAll(CutFile, {}, Error);
    EXPECT_NE(Error.find("the file ends early: its header declares"), std::string::npos) << Error;
    // A header streamed before its length was known promises everything.
    std::vector<unsigned char> Streamed = {
        'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A',  'V',  'E',  'f',  'm',  't',
        ' ', 16,  0,   0,   0,    1,    0,    1,    0,   0x40, 0x1F, 0,    0,    0x80, 0x3E,
        0,   0,   2,   0,   16,   0,    'd',  'a',  't', 'a',  0xFF, 0xFF, 0xFF, 0xFF};
    // The 16-bit samples follow the header directly.
    std::vector<unsigned char> Samples16 = RawBytes(reS16LE);
    Streamed.insert(Streamed.end(), Samples16.begin(), Samples16.end());
    {
        PipeFeed Feed(Streamed);
        EXPECT_EQ(ReadAll(Feed.Name(), {}, Error), Original());
        EXPECT_EQ(Error, "") << "an unknown length is no early end";
    }
    // An odd byte count, in a file and in a pipe.
    std::vector<unsigned char> Odd = RawBytes(reS16LE);
    // The extra byte is half a sample. Every whole sample must be returned, with a warning.
    Odd.push_back(0x7F);
    std::string OddFile = WriteBytes("odd.raw", Odd);
    // A PipeFeed is made on both passes. On the file pass nobody reads the pipe, and the
    // destructor's close releases its blocked writer.
    for (int FromPipe : {0, 1}) {
        PipeFeed Feed(Odd);
        TRecordingReader R;
        ASSERT_TRUE(R.Open(FromPipe ? Feed.Name() : OddFile, {}, Error)) << Error;
        // Room for 10 samples more than exist, so the returned count shows where the data ends.
        std::vector<short> All(Original().size() + 10);
        EXPECT_EQ(R.Read(0, All.data(), static_cast<int>(All.size())),
                  static_cast<int>(Original().size()));
        EXPECT_NE(R.GetWarning().find("last byte was ignored"), std::string::npos) << FromPipe;
    }
    for (const std::string& P : {Text, Stereo, CutFile, OddFile})
        std::remove(P.c_str());
}

// Headers that do not tell the truth: a data size larger than the file
// holds is a cut file (only the streaming writers' 0xFFFFFFFF means "not
// known"), and a very low rate is resampled without losing the stream's
// start.
TEST(RecordingReader, HeadersThatLieAreReadOrRefusedWithTheReason) {
    const std::string Wav = WriteSound("told.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000);
    const std::vector<unsigned char> Whole = FileBytes(Wav);
    // The file must exceed the 44-byte header plus 16384 bytes, so that the cut is a real
    // truncation.
    ASSERT_GT(Whole.size(), 44u + 16384u);
    // Copies the first Keep bytes and writes Value little endian at Offset.
    auto Patched = [&Whole](std::uint32_t Offset, std::uint32_t Value, size_t Keep) {
        std::vector<unsigned char> Bytes(Whole.begin(), Whole.begin() + static_cast<long>(Keep));
        for (int B = 0; B < 4; ++B)
            Bytes[Offset + B] = static_cast<unsigned char>(Value >> (8 * B));
        return Bytes;
    };
    // The cut keeps the header and 16384 data bytes, which is 8192 samples.
    const size_t Cut = 44 + 16384;
    struct TLie {
        const char* Name;
        std::uint32_t Offset, Value;
        size_t Keep;
        std::string Error; // empty: read to its end
    } Lies[] = {
        {"cut_e0.wav", 40, 0xFFFFFFE0u, Cut, "the file ends early: its header declares 4294967264"},
        {"cut_7f.wav", 40, 0x7FFFFFF0u, Cut, "the file ends early: its header declares 2147483632"},
        {"streamed.wav", 40, 0xFFFFFFFFu, Cut, ""},
    };
    for (const TLie& Lie : Lies) {
        const std::string Path = WriteBytes(Lie.Name, Patched(Lie.Offset, Lie.Value, Lie.Keep));
        std::string Error;
        const Samples Got = ReadAll(Path, {}, Error);
        if (Lie.Error.empty()) {
            EXPECT_EQ(Error, "") << Lie.Name;
            // With an unknown length, everything after the header is read: 16384 bytes as 8192
            // samples.
            EXPECT_EQ(Got.size(), 16384u / 2) << Lie.Name;
        } else {
            EXPECT_NE(Error.find(Lie.Error), std::string::npos) << Lie.Name << ": " << Error;
        }
        std::remove(Path.c_str());
    }
    // 100 samples a second (byte rate 200): 80 output samples a frame.
    std::vector<unsigned char> Slow = Patched(24, 100, Whole.size());
    for (int B = 0; B < 4; ++B)
        Slow[28 + B] = static_cast<unsigned char>(200u >> (8 * B));
    const std::string SlowPath = WriteBytes("slow.wav", Slow);
    std::string Error;
    const Samples Got = ReadAll(SlowPath, {}, Error);
    EXPECT_EQ(Error, "");
    // Expected length is the data bytes / 2 × 80; for example, 20000 data bytes → 10000 samples →
    // 800000, within 1000.
    EXPECT_NEAR(static_cast<double>(Got.size()), (Whole.size() - 44) / 2 * 80.0, 1000.0);
    std::remove(SlowPath.c_str());
    std::remove(Wav.c_str());
}

} // namespace

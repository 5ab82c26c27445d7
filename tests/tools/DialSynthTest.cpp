/*
 * Tests the dialgen synthesizer and its command-line program. The Synth tests add digits, single
 * tones or clicks to a line, render 16-bit samples, and measure them with a single-bin DFT at
 * dialgen::SampleRate and an RMS. The program tests run the built binary through the shell, check
 * its exit status, its output text and the files it writes, and read WAV output back with
 * TRecordingReader. A fixture checks how WriteRaw treats a regular file, a device, a symlink, a
 * FIFO and a folder given as its target.
 */
#include "DialSynth.h"
#include "RecordingReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <iterator>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Magnitude of the DFT of X[From, To) at Hz, as an amplitude in full scale.
double AmplitudeAt(const std::vector<std::int16_t>& X, int From, int To, double Hz) {
    // Correlates X with a complex exponential at Hz. A sine of amplitude A over whole periods
    // gives a magnitude of A·(To−From)/2, hence the factor 2 over the length.
    std::complex<double> Sum = 0;
    for (int N = From; N < To; ++N)
        Sum += (X[N] / 32767.0) * std::polar(1.0, -2 * M_PI * Hz * N / dialgen::SampleRate);
    return 2 * std::abs(Sum) / (To - From);
}

double Rms(const std::vector<std::int16_t>& X, int From, int To) {
    double Sum = 0;
    // Dividing by 32768 maps -32768 to 1.0 in magnitude, so a -40 dB noise level means an RMS of
    // 0.01.
    for (int N = From; N < To; ++N)
        Sum += (X[N] / 32768.0) * (X[N] / 32768.0);
    return std::sqrt(Sum / (To - From));
}

TEST(DialSynth, ToneDigitHasItsTwoFrequenciesAtTheirLevels) {
    dialgen::LineParams Line;
    // Noise at -200 dB makes the line practically silent, so only the synthesized sound is
    // measured.
    Line.NoiseDb = -200;
    dialgen::Synth S(Line);
    dialgen::ToneParams Tone;
    Tone.LowLevelDb = -10;
    Tone.HighLevelDb = -6;
    Tone.ToneMs = 200;
    ASSERT_TRUE(S.AddToneDigit('8', Tone));
    std::vector<std::int16_t> X = S.Render();
    const dialgen::DigitEvent& E = S.Events().at(0);
    // 500 ms of lead at 8000 samples a second is 4000 samples, and the 200 ms tone is 1600.
    EXPECT_EQ(E.BeginSample, 4000) << "after 500 ms of lead silence";
    EXPECT_EQ(E.EndSample - E.BeginSample, 1600);
    // '8' is 852 Hz with 1336 Hz. -10 dB is amplitude 0.316 and -6 dB is 0.501.
    EXPECT_NEAR(AmplitudeAt(X, E.BeginSample, E.EndSample, 852), std::pow(10, -10 / 20.0), 0.01);
    EXPECT_NEAR(AmplitudeAt(X, E.BeginSample, E.EndSample, 1336), std::pow(10, -6 / 20.0), 0.01);
    // 941 Hz, the neighbouring row frequency, must be absent.
    EXPECT_LT(AmplitudeAt(X, E.BeginSample, E.EndSample, 941), 0.01);
    // The length is lead 4000 plus tone 1600, then 800 and 8000 further samples.
    EXPECT_EQ(X.size(), 4000u + 1600 + 800 + 8000);

    dialgen::Synth Off(Line);
    Tone.DeviationPercent = 2;
    Off.AddToneDigit('1', Tone);
    X = Off.Render();
    // '1' has 697 Hz as its low tone, so with a 2% deviation the energy sits at 697 × 1.02 ≈ 710.9
    // Hz.
    EXPECT_NEAR(AmplitudeAt(X, 4000, 5600, 697 * 1.02), std::pow(10, -10 / 20.0), 0.01);
    // A key that is not a tone digit is refused.
    EXPECT_FALSE(Off.AddToneDigit('x', Tone));
}

// The tone line effects of wide reception: the row tone ringing through the
// pause, speech-like sound at its level, the line's band.
TEST(DialSynth, RowToneRingsThroughThePauseSpeechAndBand) {
    dialgen::LineParams Line;
    Line.NoiseDb = -200;
    dialgen::ToneParams Tone;
    Tone.LowLevelDb = -10;
    Tone.HighLevelDb = -10;
    Tone.PauseMs = 200;
    Tone.PauseRingDb = -6;
    dialgen::Synth Ring(Line);
    ASSERT_TRUE(Ring.AddToneDigit('5', Tone));
    std::vector<std::int16_t> X = Ring.Render();
    const int Pause = Ring.Events().at(0).EndSample;
    // The row tone of '5' is 770 Hz. It rings 6 dB below its -10 dB level, at -16 dB, which is
    // amplitude 0.158.
    EXPECT_NEAR(AmplitudeAt(X, Pause, Pause + 1600, 770), std::pow(10, -16 / 20.0), 0.01);
    // The column tone stops with the digit; only the row tone rings.
    EXPECT_LT(AmplitudeAt(X, Pause, Pause + 1600, 1336), 0.005);

    dialgen::LineParams Talk = Line;
    Talk.SpeechDb = -20;
    Talk.TrailMs = 10000;
    // A line with no digits, so only the speech-like sound is measured.
    X = dialgen::Synth(Talk).Render();
    const double Level = 20 * std::log10(Rms(X, 0, static_cast<int>(X.size())));
    // The whole recording's RMS must fall between -26 and -20 dB, below the speech level because
    // of the silent gaps.
    EXPECT_LT(Level, -20.0) << "pauses between syllables are silent";
    EXPECT_GT(Level, -26.0);
    EXPECT_EQ(X, dialgen::Synth(Talk).Render()) << "the same seed, the same sound";

    dialgen::LineParams Band = Line;
    Band.BandLowHz = 300;
    Band.BandHighHz = 3400;
    dialgen::Synth Low(Band);
    Low.AddSingleTone(100, 1000, -10);
    Low.AddSingleTone(1000, 1000, -10);
    X = Low.Render();
    // The tones follow the 4000-sample lead at 4000–12000 and 12000–20000. Each window skips 800
    // samples at the edges. 100 Hz lies below the 300 Hz band edge and must fall under -25 dB,
    // while 1000 Hz keeps its -10 dB.
    EXPECT_LT(AmplitudeAt(X, 4800, 11200, 100), std::pow(10, -25 / 20.0));
    EXPECT_NEAR(AmplitudeAt(X, 12800, 19200, 1000), std::pow(10, -10 / 20.0), 0.02);
}

TEST(DialSynth, PulseDigitHasItsBreaksAtTheRateAndRatio) {
    dialgen::LineParams Line;
    Line.NoiseDb = -200;
    dialgen::Synth S(Line);
    dialgen::PulseParams Pulse;
    Pulse.PulsesPerSecond = 10;
    Pulse.BreakPercent = 60;
    ASSERT_TRUE(S.AddPulseDigit('0', Pulse));
    std::vector<std::int16_t> X = S.Render();
    // Break clicks are positive steps, make clicks negative ones.
    std::vector<int> Breaks, Makes;
    // A sample above 10000 after one below 1000 counts as a break. A sample below -3000 after one
    // above -300 counts as a make.
    for (size_t N = 1; N < X.size(); ++N) {
        if (X[N] > 10000 && X[N - 1] < 1000)
            Breaks.push_back(static_cast<int>(N));
        if (X[N] < -3000 && X[N - 1] > -300)
            Makes.push_back(static_cast<int>(N));
    }
    ASSERT_EQ(Breaks.size(), 10u) << "ten pulses for 0";
    ASSERT_EQ(Makes.size(), 10u);
    for (size_t K = 0; K < 10; ++K) {
        // 10 pulses a second is 800 samples a pulse, starting after the 4000-sample lead. A 60%
        // break lasts 480 samples before the make.
        EXPECT_EQ(Breaks[K], 4000 + 800 * static_cast<int>(K));
        EXPECT_EQ(Makes[K] - Breaks[K], 480);
    }
    EXPECT_EQ(S.Events().at(0).Digit, '0');
    EXPECT_FALSE(S.Events().at(0).IsTone);
    // 100 samples (12.5 ms) after the break, the click must be under 40.
    EXPECT_LT(std::abs(X[Breaks[0] + 100]), 40) << "a click decays within a few ms";
    EXPECT_FALSE(S.AddPulseDigit('#', Pulse));
}

TEST(DialSynth, LineNoiseHumGainAndClipping) {
    dialgen::LineParams Line;
    Line.NoiseDb = -40;
    Line.LeadMs = 1000;
    Line.TrailMs = 0;
    std::vector<std::int16_t> Noise = dialgen::Synth(Line).Render();
    // The -40 dB noise is measured over the 1000 ms lead (8000 samples), within 0.5 dB.
    EXPECT_NEAR(20 * std::log10(Rms(Noise, 0, 8000)), -40, 0.5);

    Line.NoiseDb = -200;
    Line.HumDb = -20;
    Line.HumHz = 60;
    std::vector<std::int16_t> Hum = dialgen::Synth(Line).Render();
    // A -20 dB hum is amplitude 0.1.
    EXPECT_NEAR(AmplitudeAt(Hum, 0, 8000, 60), 0.1, 0.002);

    Line.HumDb = -200;
    Line.GainDb = 20;
    dialgen::Synth Loud(Line);
    // A -6 dB tone raised by 20 dB is +14 dB, past full scale, so the samples saturate at both
    // int16 limits.
    Loud.AddSingleTone(425, 500, -6);
    std::vector<std::int16_t> Clipped = Loud.Render();
    EXPECT_EQ(*std::max_element(Clipped.begin(), Clipped.end()), 32767);
    EXPECT_EQ(*std::min_element(Clipped.begin(), Clipped.end()), -32768);
}

// Real lines' clicks: a ring at its frequency decaying at its rate, a burst
// of noise of its length, the loop current's step decaying under the click,
// and hum with its odd harmonics.
TEST(DialSynth, RingingBurstLeakAndHumHarmonics) {
    dialgen::LineParams Line;
    Line.NoiseDb = -200;
    Line.LeadMs = 0;
    dialgen::PulseParams Ring;
    Ring.ClickShape = 1;
    Ring.RingHz = 2000;
    Ring.RingDecayMs = 2;
    Ring.ClickLevelDb = 0;
    dialgen::Synth R(Line);
    R.AddPulseClickAt(0, 0, Ring, 1);
    std::vector<std::int16_t> X = R.Render();
    // The click must ring at 2000 Hz with more than twice the amplitude found at 1000 Hz.
    EXPECT_GT(AmplitudeAt(X, 0, 64, 2000), 0.2);
    EXPECT_GT(AmplitudeAt(X, 0, 64, 2000), 2 * AmplitudeAt(X, 0, 64, 1000));
    // Eight samples (1 ms) later the ring has decayed by e^-0.5.
    EXPECT_NEAR(X[8] / 32767.0, std::exp(-0.5), 0.01);

    dialgen::PulseParams Burst;
    Burst.ClickShape = 2;
    Burst.BurstMs = 4;
    dialgen::Synth B(Line);
    B.AddPulseClickAt(0, -6, Burst, 1);
    X = B.Render();
    EXPECT_GT(Rms(X, 0, 32), 0.2);
    // 4 ms at 8000 samples a second is 32 samples, so from sample 32 on the signal must be exactly
    // zero.
    EXPECT_EQ(Rms(X, 32, 200), 0.0) << "the burst lasts 4 ms";

    dialgen::PulseParams Leak;
    Leak.LeakRatio = 0.3;
    Leak.LeakDecayMs = 50;
    Leak.ClickLevelDb = -6;
    dialgen::Synth L(Line);
    // Worked value: 0.3 × 0.501 × e^-0.5 ≈ 0.0912 at sample 200.
    L.AddPulseClickAt(0, -6, Leak, 1);
    X = L.Render();
    // 25 ms on, the click is gone and the step has decayed by e^-0.5.
    EXPECT_NEAR(X[200] / 32767.0, 0.3 * std::pow(10.0, -6 / 20.0) * std::exp(-0.5), 0.002);

    Line.HumDb = -20;
    Line.HumHz = 50;
    // Each odd harmonic is half the one before: 0.1, 0.05, 0.025 and 0.0125 at 50, 150, 250 and
    // 350 Hz. The even 100 Hz must be absent.
    Line.HumHarmonicRatio = 0.5;
    Line.TrailMs = 1000;
    // With LeadMs at 0, a 1000 ms trail gives the 8000 samples measured.
    std::vector<std::int16_t> Hum = dialgen::Synth(Line).Render();
    EXPECT_NEAR(AmplitudeAt(Hum, 0, 8000, 50), 0.1, 0.002);
    EXPECT_NEAR(AmplitudeAt(Hum, 0, 8000, 150), 0.05, 0.002);
    EXPECT_NEAR(AmplitudeAt(Hum, 0, 8000, 250), 0.025, 0.002);
    EXPECT_NEAR(AmplitudeAt(Hum, 0, 8000, 350), 0.0125, 0.002);
    EXPECT_NEAR(AmplitudeAt(Hum, 0, 8000, 100), 0.0, 0.002);
}

TEST(DialSynth, SameSeedSameBytesOtherSeedOtherNoise) {
    dialgen::RecordingSpec A = dialgen::RandomSpec(11), B = dialgen::RandomSpec(11);
    // The same seed must give identical samples, and seed 12 must give different ones.
    EXPECT_EQ(dialgen::MakeRecording(A), dialgen::MakeRecording(B));
    EXPECT_NE(dialgen::MakeRecording(dialgen::RandomSpec(12)), dialgen::MakeRecording(A));
}

TEST(DialSynth, NamesCarryTheDigitsBetweenTheLastUnderscores) {
    EXPECT_EQ(dialgen::RecordName("pulse", "4711", "a"), "pulse_4711_a.raw");
}

std::string Temp(const std::string& Name) {
    return (fs::temp_directory_path() / ("dialgen_test_" + std::to_string(::getpid()) + "_" + Name))
        .string();
}

int RunDialgen(const std::string& Arguments) {
    // Output is discarded, so only the exit status counts. DIALGEN_PATH names the program.
    std::string Command = std::string(DIALGEN_PATH) + " " + Arguments + " >/dev/null 2>&1";
    int Status = std::system(Command.c_str());
    // A program killed by a signal gives -1, which no exit code can be.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST(DialgenProgram, WritesLittleEndianRecordingsNamedByTheirDigits) {
    std::string Dir = Temp("dir");
    fs::create_directories(Dir);
    ASSERT_EQ(RunDialgen("--digits 12 --mode pulse --dir " + Dir + " --suffix x"), 0);
    fs::path File = fs::path(Dir) / "pulse_12_x.raw";
    ASSERT_TRUE(fs::exists(File));

    dialgen::RecordingSpec Spec;
    Spec.Digits = "12";
    Spec.Kinds = "PP";
    std::vector<std::int16_t> Expected = dialgen::MakeRecording(Spec);
    std::ifstream In(File, std::ios::binary);
    std::vector<unsigned char> Bytes((std::istreambuf_iterator<char>(In)), {});
    ASSERT_EQ(Bytes.size(), Expected.size() * 2);
    // Every 97th sample is compared, with the bytes read little endian.
    for (size_t N = 0; N < Expected.size(); N += 97)
        ASSERT_EQ(static_cast<std::int16_t>(Bytes[2 * N] | Bytes[2 * N + 1] << 8), Expected[N])
            << N;
    fs::remove_all(Dir);
}

TEST(DialgenProgram, RefusesBadOptionsWithoutWritingAnything) {
    std::string Out = Temp("bad.raw");
    const char* Bad[] = {
        "--digits 12 --rate 50",   "--digits 12 --break abc",    "--digits 1x2",
        "--digits # --mode pulse", "--digits 12 --hum-hz 55",    "--mode tone",
        "--digits 12 --kinds TQ",  "--digits 12 --frobnicate 1", "--digits 12 --tone-ms 1.5",
        "--digits 12 --seed"};
    for (const char* Arguments : Bad) {
        // Every bad option must give exit status 2 and must not create the --out file.
        EXPECT_EQ(RunDialgen(std::string(Arguments) + " --out " + Out), 2) << Arguments;
        EXPECT_FALSE(fs::exists(Out)) << Arguments;
    }
    EXPECT_EQ(RunDialgen("--digits 12 --out /nonexistent-folder/x.raw"), 2);
    EXPECT_EQ(RunDialgen("--help"), 0);
}

std::string Output(const std::string& Arguments, int& Status) {
    std::string Out = Temp("stdout"), Err = Temp("stderr");
    // stdout and stderr go to separate files and are then joined, so a search finds text from
    // either.
    int Raw = std::system(
        (std::string(DIALGEN_PATH) + " " + Arguments + " >" + Out + " 2>" + Err).c_str());
    Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    std::ifstream In(Out, std::ios::binary), InErr(Err);
    std::string Text((std::istreambuf_iterator<char>(In)), {});
    Text += std::string((std::istreambuf_iterator<char>(InErr)), {});
    fs::remove(Out);
    fs::remove(Err);
    return Text;
}

TEST(DialgenProgram, VersionNamedUnknownOptionsAndPlainRanges) {
    int Status = -1;
    // rfind at position 0 checks the prefix only.
    EXPECT_EQ(Output("--version", Status).rfind("dialgen (Orvane Suite) ", 0), 0u);
    EXPECT_EQ(Status, 0);
    for (const char* Unknown : {"--frobnicate", "--digits 1 --frobnicate", "--frobnicate 3"}) {
        EXPECT_NE(Output(Unknown, Status).find("unknown option --frobnicate"), std::string::npos)
            << Unknown;
        EXPECT_EQ(Status, 2);
    }
    std::string Help = Output("--help", Status);
    EXPECT_NE(Help.find("[0 .. 4294967295]"), std::string::npos) << Help;
    // The help must print ranges in full, without exponent notation.
    EXPECT_EQ(Help.find("e+"), std::string::npos) << "no exponents";
    EXPECT_NE(Output("--digits 1 --seed -1", Status).find("from 0 to 4294967295, not '-1'"),
              std::string::npos);
}

TEST(DialgenProgram, WavAndStandardOutputCarryTheSameSamples) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = "12";
    Spec.Kinds = "TT";
    const std::vector<std::int16_t> Expected = dialgen::MakeRecording(Spec);
    int Status = -1;
    std::string Raw = Output("--digits 12 --out -", Status);
    EXPECT_EQ(Status, 0);
    // Only the samples on stdout, two bytes each, and nothing else.
    ASSERT_EQ(Raw.size(), Expected.size() * 2) << "only the samples on standard output";

    std::string Dir = Temp("wav");
    fs::create_directories(Dir);
    ASSERT_EQ(RunDialgen("--digits 12 --format wav --dir " + Dir), 0);
    // With only --dir given, the file name comes from the kind, the digits and the suffix "a".
    std::string Wav = Dir + "/tone_12_a.wav";
    ASSERT_TRUE(fs::exists(Wav));
    std::string Piped = Temp("piped.wav");
    ASSERT_EQ(
        std::system(
            (std::string(DIALGEN_PATH) + " --digits 12 --format wav --out - >" + Piped).c_str()),
        0);
    for (const std::string& Path : {Wav, Piped}) {
        TRecordingReader Reader;
        std::string Error;
        ASSERT_TRUE(Reader.Open(Path, {}, Error)) << Error;
        EXPECT_EQ(Reader.GetDescription().rfind("WAV", 0), 0u) << Reader.GetDescription();
        std::vector<short> Read(Expected.size() + 1);
        // One extra slot shows that the read stops at the real end.
        ASSERT_EQ(Reader.Read(0, Read.data(), static_cast<int>(Read.size())),
                  static_cast<int>(Expected.size()));
        EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Read.begin())) << Path;
    }
    fs::remove_all(Dir);
    fs::remove(Piped);
}

TEST(DialgenProgram, CorpusOfRandomRecordings) {
    std::string Dir = Temp("corpus");
    ASSERT_EQ(RunDialgen("--corpus " + Dir + " --count 3 --seed 5"), 0);
    int Count = 0;
    for (const auto& Entry : fs::directory_iterator(Dir)) {
        std::string Name = Entry.path().filename().string();
        EXPECT_EQ(Name.rfind("corpus_", 0), 0u) << Name;
        EXPECT_EQ(Entry.path().extension(), ".raw");
        ++Count;
    }
    EXPECT_EQ(Count, 3);
    fs::remove_all(Dir);
}

// Figures over several seeds must be over as many corpora: neighbouring
// seeds share no recording, in the random corpus and in the wide one.
TEST(DialgenProgram, CorporaOfNeighbouringSeedsShareNoRecording) {
    // Two corpus kinds with three seeds each. A recording shared between seeds would leave fewer
    // distinct contents than files.
    for (const std::string Kind : {" --count 5", " --wide --count 1"}) {
        std::set<std::string> Seen;
        int Files = 0;
        for (int Seed : {1, 2, 3}) {
            std::string Dir = Temp("seeds" + std::to_string(Seed));
            fs::remove_all(Dir);
            ASSERT_EQ(RunDialgen("--corpus " + Dir + Kind + " --seed " + std::to_string(Seed)), 0);
            for (const auto& Entry : fs::directory_iterator(Dir)) {
                std::ifstream In(Entry.path(), std::ios::binary);
                Seen.insert(std::string(std::istreambuf_iterator<char>(In), {}));
                ++Files;
            }
            fs::remove_all(Dir);
        }
        EXPECT_EQ(static_cast<int>(Seen.size()), Files) << "corpus" << Kind;
    }
}

// Where --out points decides how dialgen writes: a regular file is replaced
// whole through a temporary file; a device, FIFO or symlink is written
// through and stays what it is.
class WriteRawTarget : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = Temp("write");
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        // Edge values first, then 5000 samples of N * 37 wrapped into int16.
        Samples = {1, -2, 0x1234, -32768, 32767};
        for (int N = 0; N < 5000; ++N)
            Samples.push_back(static_cast<std::int16_t>(N * 37));
    }
    void TearDown() override { fs::remove_all(Dir); }

    std::vector<unsigned char> Expected() const {
        std::vector<unsigned char> Bytes;
        for (std::int16_t S : Samples) {
            auto U = static_cast<std::uint16_t>(S);
            Bytes.push_back(static_cast<unsigned char>(U & 0xFF));
            Bytes.push_back(static_cast<unsigned char>(U >> 8));
        }
        return Bytes;
    }
    static std::vector<unsigned char> ReadAll(const std::string& Path) {
        std::ifstream In(Path, std::ios::binary);
        return std::vector<unsigned char>((std::istreambuf_iterator<char>(In)), {});
    }
    // Nothing but the named entries is left in the folder (no temporary).
    void ExpectOnly(std::initializer_list<std::string> Names) const {
        std::set<std::string> Left;
        for (const auto& Entry : fs::directory_iterator(Dir))
            Left.insert(Entry.path().filename().string());
        EXPECT_EQ(Left, std::set<std::string>(Names));
    }

    std::string Dir;
    std::vector<std::int16_t> Samples;
};

TEST_F(WriteRawTarget, RegularFileIsReplacedWhole) {
    const std::string Path = Dir + "/rec.raw";
    { std::ofstream(Path) << "an older, longer recording that must not survive in part"; }
    struct stat Before {};
    ASSERT_EQ(::stat(Path.c_str(), &Before), 0);
    // A reader that has the old file open keeps the old contents: the new
    // recording arrives as a new file, never by overwriting the old one.
    std::ifstream OldReader(Path, std::ios::binary);

    std::string Error;
    ASSERT_TRUE(dialgen::WriteRaw(Path, Samples, Error)) << Error;
    struct stat After {};
    ASSERT_EQ(::stat(Path.c_str(), &After), 0);
    EXPECT_TRUE(S_ISREG(After.st_mode));
    // A new inode shows the file was replaced, not overwritten.
    EXPECT_NE(After.st_ino, Before.st_ino);
    EXPECT_EQ(ReadAll(Path), Expected());
    std::string Old;
    std::getline(OldReader, Old);
    EXPECT_EQ(Old, "an older, longer recording that must not survive in part");
    // No temporary file may be left beside the target.
    ExpectOnly({"rec.raw"});

    const std::string Fresh = Dir + "/fresh.raw";
    ASSERT_TRUE(dialgen::WriteRaw(Fresh, Samples, Error)) << Error;
    EXPECT_EQ(ReadAll(Fresh), Expected());
}

TEST_F(WriteRawTarget, DevNullStaysACharacterDevice) {
    std::string Error;
    ASSERT_TRUE(dialgen::WriteRaw("/dev/null", Samples, Error)) << Error;
    struct stat Info {};
    ASSERT_EQ(::lstat("/dev/null", &Info), 0);
    EXPECT_TRUE(S_ISCHR(Info.st_mode));
    // The program too, as root would have replaced the node before.
    EXPECT_EQ(RunDialgen("--digits 1 --out /dev/null"), 0);
    ASSERT_EQ(::lstat("/dev/null", &Info), 0);
    EXPECT_TRUE(S_ISCHR(Info.st_mode));
}

TEST_F(WriteRawTarget, SymlinkStaysAndItsTargetGetsTheData) {
    const std::string Target = Dir + "/target.raw", Link = Dir + "/link.raw";
    { std::ofstream(Target) << "old"; }
    fs::create_symlink(Target, Link);

    std::string Error;
    ASSERT_TRUE(dialgen::WriteRaw(Link, Samples, Error)) << Error;
    EXPECT_TRUE(fs::is_symlink(Link));
    EXPECT_EQ(fs::read_symlink(Link), Target);
    EXPECT_EQ(ReadAll(Target), Expected());
    ExpectOnly({"target.raw", "link.raw"});
}

TEST_F(WriteRawTarget, FifoIsWrittenThrough) {
    const std::string Fifo = Dir + "/pipe";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);

    std::vector<unsigned char> Received;
    // The reader's open blocks until a writer opens the FIFO.
    std::thread Reader([&] { Received = ReadAll(Fifo); });
    auto Writing = std::async(std::launch::async, [&] {
        std::string Error;
        bool Ok = dialgen::WriteRaw(Fifo, Samples, Error);
        return Ok ? std::string() : "failed: " + Error;
    });
    // Watchdog: a writer that never opens the FIFO would leave the reader
    // blocked in open; a second writer end lets it go.
    if (Writing.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "writing to the FIFO hangs";
        // Opening read-write does not block on a FIFO, and as a writer end it lets the reader's
        // open return. It is closed only after the join.
        int Release = ::open(Fifo.c_str(), O_RDWR | O_NONBLOCK);
        Reader.join();
        ::close(Release);
        return;
    }
    EXPECT_EQ(Writing.get(), "");
    Reader.join();
    EXPECT_EQ(Received, Expected());
    struct stat Info {};
    ASSERT_EQ(::lstat(Fifo.c_str(), &Info), 0);
    EXPECT_TRUE(S_ISFIFO(Info.st_mode));
    ExpectOnly({"pipe"});
}

TEST_F(WriteRawTarget, FolderIsRefusedAndKept) {
    const std::string Folder = Dir + "/folder";
    fs::create_directories(Folder);
    std::string Error;
    EXPECT_FALSE(dialgen::WriteRaw(Folder, Samples, Error));
    EXPECT_FALSE(Error.empty());
    EXPECT_TRUE(fs::is_directory(Folder));
    ExpectOnly({"folder"});
}

// --out follows its name: a .wav is a WAV file the decoder reads, other
// audio containers are refused, and --format may not say otherwise.
TEST(DialgenProgram, OutFollowsTheExtension) {
    struct TCase {
        std::string Name, Extra;
        int Status;
        std::string Said, Starts; // a text of the output; the file's first bytes
    } Cases[] = {
        {"z.wav", "", 0, "z.wav", "RIFF"},
        {"Z.WAV", "", 0, "Z.WAV", "RIFF"},
        {"z.raw", "", 0, "z.raw", ""},
        {"z.pcm", "", 0, "z.pcm", ""},
        {"z.flac", "", 2, "dialgen writes raw or WAV recordings, not .flac", ""},
        {"z.wav", "--format raw", 2, "disagree: name a .raw file", ""},
        {"z.raw", "--format wav", 2, "disagree: name a .wav file", ""},
    };
    for (const TCase& Case : Cases) {
        const std::string Path = Temp(Case.Name);
        int Status = 0;
        const std::string Text = Output("--digits 5 " + Case.Extra + " --out " + Path, Status);
        EXPECT_EQ(Status, Case.Status) << Case.Name << " " << Case.Extra << ": " << Text;
        EXPECT_NE(Text.find(Case.Said), std::string::npos) << Text;
        if (Case.Status == 0) {
            std::ifstream In(Path, std::ios::binary);
            std::string Head(4, '\0');
            In.read(Head.data(), 4);
            // An empty Starts means a raw file, which must not begin with "RIFF".
            if (!Case.Starts.empty())
                EXPECT_EQ(Head, Case.Starts) << Case.Name;
            else
                EXPECT_NE(Head, "RIFF") << Case.Name;
        } else {
            // A refused run must leave no file behind.
            EXPECT_FALSE(fs::exists(Path)) << Case.Name;
        }
        fs::remove(Path);
    }
}

} // namespace

// Touch-tone conditions of the wide-reception corpus: one line effect at a
// time at its far end (level, twist, noise, speech, repeats, band, short
// tones, the fourth column), one mixture like a desk telephone through a
// line interface, and two without any digit for the false ones (speech-like
// sound, noise).
#include "WideCorpus.h"

#include <algorithm>
#include <functional>

namespace dialgen {

namespace {

constexpr char TwelveKeys[] = "0123456789*#";
constexpr char SixteenKeys[] = "0123456789*#ABCD";

struct Dice {
    Synth Source;
    explicit Dice(std::uint32_t Seed) : Source(SeedLine(Seed)) {}
    static LineParams SeedLine(std::uint32_t Seed) {
        LineParams L;
        L.Seed = Seed * 2246822519u + 3266489917u;
        L.LeadMs = 0;
        return L;
    }
    double Uniform(double Low, double High) { return Low + (High - Low) * Source.NextUniform(); }
    int Integer(int Low, int High) {
        return std::min(High, Low + static_cast<int>(Source.NextUniform() * (High - Low + 1)));
    }
    std::string Keys(const char* From, int Count) {
        std::string K;
        const int Size = static_cast<int>(std::char_traits<char>::length(From));
        for (int I = 0; I < Count; ++I)
            K += From[Integer(0, Size - 1)];
        return K;
    }
    // Keys pressed in quick repeats, as in text entry: runs of 2-4 of a key.
    std::string Repeats(int Runs) {
        std::string K;
        for (int R = 0; R < Runs; ++R) {
            char Key = TwelveKeys[Integer(0, 11)];
            if (!K.empty() && K.back() == Key)
                Key = Key == '7' ? '9' : '7';
            K.append(static_cast<size_t>(Integer(2, 4)), Key);
        }
        return K;
    }
};

// A plain recording of tone keys: both tones at Level, 100 ms on and off.
RecordingSpec Plain(Dice& D, std::uint32_t Seed, double LowDb, double HighDb) {
    RecordingSpec Spec;
    Spec.Kinds.push_back('T');
    Spec.Digits = D.Keys(TwelveKeys, D.Integer(6, 10));
    Spec.Tone.LowLevelDb = LowDb;
    Spec.Tone.HighLevelDb = HighDb;
    Spec.Tone.DeviationPercent = D.Uniform(-1.5, 1.5);
    Spec.Tone.ToneMs = D.Integer(70, 120);
    Spec.Tone.PauseMs = D.Integer(60, 120);
    Spec.Line.NoiseDb = -75.0;
    Spec.Line.LeadMs = D.Integer(200, 800);
    Spec.Line.TrailMs = D.Integer(300, 800);
    Spec.Line.Seed = Seed;
    return Spec;
}

} // namespace

std::vector<WideCondition> WideToneConditions(std::uint32_t Seed, int PerCondition) {
    using Maker = std::function<RecordingSpec(Dice&, std::uint32_t)>;
    const std::vector<std::pair<std::string, Maker>> Makers = {
        {"level15", [](Dice& D, std::uint32_t S) { return Plain(D, S, -15, -15); }},
        {"level25", [](Dice& D, std::uint32_t S) { return Plain(D, S, -25, -25); }},
        {"level35", [](Dice& D, std::uint32_t S) { return Plain(D, S, -35, -35); }},
        // Twist: the column tone's level over the row tone's.
        {"twistminus10", [](Dice& D, std::uint32_t S) { return Plain(D, S, -15, -25); }},
        {"twistplus16", [](Dice& D, std::uint32_t S) { return Plain(D, S, -30, -14); }},
        // 15 dB between each tone's RMS and the noise's, at -35 dBFS.
        {"snr15",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -35, -35);
             Spec.Line.NoiseDb = -35 - 3.01 - 15;
             return Spec;
         }},
        // Speech-like sound as loud as each tone.
        {"speech",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -20, -18);
             Spec.Line.SpeechDb = -20 - 3.01;
             Spec.Tone.PauseMs = D.Integer(150, 300);
             return Spec;
         }},
        // Quick repeats with 40 ms pauses.
        {"repeats40",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -22, -18);
             Spec.Digits = D.Repeats(3);
             Spec.Tone.ToneMs = D.Integer(60, 90);
             Spec.Tone.PauseMs = 40;
             return Spec;
         }},
        // Repeats whose row tone rings on 5 dB down through the pause.
        {"repeatsring",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -22, -14);
             Spec.Digits = D.Repeats(3);
             Spec.Tone.ToneMs = D.Integer(70, 90);
             Spec.Tone.PauseMs = D.Integer(50, 70);
             Spec.Tone.PauseRingDb = -5;
             return Spec;
         }},
        // A line echo: every key again 20 to 40 dB down, 100 to 400 ms later.
        {"echo",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -18, -15);
             Spec.Line.EchoDb = -D.Uniform(20, 40);
             Spec.Line.EchoMs = D.Integer(100, 400);
             Spec.Tone.PauseMs = D.Integer(150, 400);
             return Spec;
         }},
        // Keys whose tones decay on after the key, 5 to 8 dB down.
        {"tails",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -20, -16);
             Spec.Tone.TailDb = -D.Uniform(5, 8);
             Spec.Tone.TailDecayMs = D.Uniform(30, 120);
             Spec.Tone.PauseMs = D.Integer(150, 300);
             return Spec;
         }},
        // A telephone line's band and noise.
        {"lineband",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -24, -18);
             Spec.Line.BandLowHz = 300;
             Spec.Line.BandHighHz = 3400;
             Spec.Line.NoiseDb = -55;
             return Spec;
         }},
        {"tone40ms",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -20, -18);
             Spec.Tone.ToneMs = 40;
             Spec.Tone.PauseMs = 60;
             return Spec;
         }},
        {"keysAD",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -18, -16);
             Spec.Digits = D.Keys(SixteenKeys, D.Integer(6, 10));
             return Spec;
         }},
        // A desk telephone through a line interface: levels -31..-4 dBFS,
        // the column 4-16 dB over the row, 70-90 ms tones, 50-70 ms pauses,
        // quick repeats, line noise, the line's band.
        {"deskphone",
         [](Dice& D, std::uint32_t S) {
             const double Row = D.Uniform(-31, -18);
             RecordingSpec Spec = Plain(D, S, Row, std::min(-4.0, Row + D.Uniform(4, 16)));
             Spec.Digits = D.Repeats(1) + D.Keys(TwelveKeys, 4) + D.Repeats(1);
             Spec.Tone.ToneMs = D.Integer(70, 90);
             Spec.Tone.PauseMs = D.Integer(50, 70);
             Spec.Line.NoiseDb = -52;
             Spec.Line.BandLowHz = 300;
             Spec.Line.BandHighHz = 3400;
             return Spec;
         }},
        // Nothing may be heard: 20 ms tones (too short to be keys), speech-like
        // sound alone, noise alone.
        {"tone20ms",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -20, -18);
             Spec.Tone.ToneMs = 20;
             Spec.Tone.PauseMs = 80;
             return Spec;
         }},
        {"speechonly",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -20, -20);
             Spec.Digits.clear();
             Spec.Line.SpeechDb = D.Uniform(-30, -12);
             Spec.Line.LeadMs = 0;
             Spec.Line.TrailMs = 30000;
             return Spec;
         }},
        {"noiseonly",
         [](Dice& D, std::uint32_t S) {
             RecordingSpec Spec = Plain(D, S, -20, -20);
             Spec.Digits.clear();
             Spec.Line.NoiseDb = D.Uniform(-40, -20);
             Spec.Line.LeadMs = 0;
             Spec.Line.TrailMs = 30000;
             return Spec;
         }},
    };
    std::vector<WideCondition> Out;
    for (size_t M = 0; M < Makers.size(); ++M)
        for (int R = 0; R < PerCondition; ++R) {
            const std::uint32_t RecordingSeed =
                CorpusSeed(Seed, static_cast<std::uint32_t>(M * 100003u + static_cast<size_t>(R)));
            Dice D(RecordingSeed);
            Out.push_back({"tone", Makers[M].first, Makers[M].second(D, RecordingSeed)});
        }
    return Out;
}

} // namespace dialgen

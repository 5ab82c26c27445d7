/*
 * Builds dialling recordings as 16-bit samples at SampleRate and writes them out. A Synth appends
 * DTMF tone digits and rotary pulse digits to a growing timeline of doubles (FMix) and notes each
 * digit's sample span in FEvents. Render then lays line effects over a copy of that timeline:
 * speech-like sound, band edges, echo, noise, hum and gain. MakeRecording drives a Synth from a
 * RecordingSpec, and RandomSpec draws such a spec from a seed; every random value comes from the
 * Synth's own xorshift generator, so a seed always gives the same samples. WriteRaw and
 * WriteRecording save raw little-endian or WAV data to a file or to standard output.
 */
#include "DialSynth.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dialgen {

namespace {

constexpr double TwoPi = 6.283185307179586;
// Levels at or below this switch an effect off: every check below enables it only for a level
// strictly greater than -150 dB.
constexpr double NoneBelowDb = -150.0;

// Converts decibels to a linear amplitude ratio: 0 dB gives 1.0, -20 dB gives 0.1, -6 dB about
// 0.501.
double Amplitude(double Db) {
    return std::pow(10.0, Db / 20.0);
}
// Rounds to the nearest whole sample. A negative Ms gives a negative count, so callers clamp with
// std::max, or rely on Grow ignoring counts below one.
int MsToSamples(double Ms) {
    return static_cast<int>(std::lround(Ms * SampleRate / 1000.0));
}

} // namespace

// Looks the key up in the 4x4 keypad grid: the row gives the low-group frequency and the column
// the high one. For example, '5' sits in row 1, column 1, giving 770 and 1336 Hz. An unknown key
// returns false and leaves both outputs untouched.
bool KeyFrequencies(char Key, double& LowHz, double& HighHz) {
    static const char* const Rows[4] = {"123A", "456B", "789C", "*0#D"};
    static const double Low[4] = {697, 770, 852, 941};
    static const double High[4] = {1209, 1336, 1477, 1633};
    for (int R = 0; R < 4; ++R)
        for (int C = 0; C < 4; ++C)
            if (Rows[R][C] == Key) {
                LowHz = Low[R];
                HighHz = High[C];
                return true;
            }
    return false;
}

// The generator state depends only on Line.Seed, so two Synths built from the same line draw the
// same numbers. The timeline starts with LeadMs of silence, and a negative lead counts as none.
Synth::Synth(const LineParams& Line)
    : FLine(Line), FRandomState(0x9E3779B97F4A7C15ull ^ (std::uint64_t(Line.Seed) << 1 | 1)) {
    Grow(MsToSamples(std::max(0, Line.LeadMs)));
}

// Appends zeroed samples. The digit writers add into this fresh tail with +=, which therefore acts
// as plain assignment there.
void Synth::Grow(int Samples) {
    if (Samples > 0)
        FMix.resize(FMix.size() + static_cast<size_t>(Samples), 0.0);
}

// xorshift64*: the same stream of numbers on every platform and library.
double Synth::NextUniform() {
    FRandomState ^= FRandomState >> 12;
    FRandomState ^= FRandomState << 25;
    FRandomState ^= FRandomState >> 27;
    // The top 53 bits of the product become a double in the open interval (0, 1): the +0.5 keeps
    // it off 0, so std::log(U1) in the Box-Muller steps stays finite.
    std::uint64_t R = FRandomState * 2685821657736338717ull;
    return (static_cast<double>(R >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

void Synth::AddSilence(int Ms) {
    Grow(MsToSamples(std::max(0, Ms)));
}

// Returns false for a key outside the grid, with nothing added. Otherwise it writes the tone, then
// a pause of PauseMs, optionally filled by a ring and a tail.
bool Synth::AddToneDigit(char Key, const ToneParams& Params) {
    double LowHz, HighHz;
    if (!KeyFrequencies(Key, LowHz, HighHz))
        return false;
    // The deviation shifts both tones by the same factor; for example, DeviationPercent 1.5 moves
    // 697 Hz to 697 * 1.015 = 707.455 Hz.
    const double Scale = 1.0 + Params.DeviationPercent / 100.0;
    const double LowAmp = Amplitude(Params.LowLevelDb), HighAmp = Amplitude(Params.HighLevelDb);
    const int Begin = Length();
    const int Samples = MsToSamples(Params.ToneMs);
    Grow(Samples);
    for (int N = 0; N < Samples; ++N) {
        double T = static_cast<double>(N) / SampleRate;
        FMix[Begin + N] += LowAmp * std::sin(TwoPi * LowHz * Scale * T) +
                           HighAmp * std::sin(TwoPi * HighHz * Scale * T);
    }
    // The span covers only the tone, not the pause. The flag is true here and false for pulse
    // digits.
    FEvents.push_back({Key, true, Begin, Begin + Samples});
    const int PauseBegin = Length();
    AddSilence(Params.PauseMs);
    // The ring's time is counted from Begin rather than PauseBegin, so its sine carries on in
    // phase with the tone that just ended.
    if (Params.PauseRingDb > NoneBelowDb) {
        // The row tone goes on in phase, quieter, through the pause.
        const double RingAmp = LowAmp * Amplitude(Params.PauseRingDb);
        for (int N = PauseBegin; N < Length(); ++N)
            FMix[N] += RingAmp * std::sin(TwoPi * LowHz * Scale * (N - Begin) / SampleRate);
    }
    if (Params.TailDb > NoneBelowDb) {
        // Both tones go on in phase, dropped and fading, through the pause.
        const double Drop = Amplitude(Params.TailDb);
        // TailDecayMs is held to at least 0.1 ms, so Tau can never be zero. Once the pause is Tau
        // samples old, the tail has fallen to Drop / e.
        const double Tau = std::max(Params.TailDecayMs, 0.1) * SampleRate / 1000.0;
        for (int N = PauseBegin; N < Length(); ++N) {
            const double T = static_cast<double>(N - Begin) / SampleRate;
            const double Fade = Drop * std::exp(-(N - PauseBegin) / Tau);
            FMix[N] += Fade * (LowAmp * std::sin(TwoPi * LowHz * Scale * T) +
                               HighAmp * std::sin(TwoPi * HighHz * Scale * T));
        }
    }
    return true;
}

// Starts at phase zero at the current end and records no event, so it never counts as a digit.
void Synth::AddSingleTone(double Hz, int Ms, double LevelDb) {
    const double Amp = Amplitude(LevelDb);
    const int Begin = Length();
    const int Samples = MsToSamples(Ms);
    Grow(Samples);
    for (int N = 0; N < Samples; ++N)
        FMix[Begin + N] += Amp * std::sin(TwoPi * Hz * N / SampleRate);
}

void Synth::AddClickAt(int Sample, double LevelDb, double DecayMs, double SwingHz, int Polarity) {
    const double Amp = Amplitude(LevelDb) * Polarity;
    // The decay time is held to at least 0.05 ms, so Tau is never zero in the division below.
    const double Tau = std::max(DecayMs, 0.05) * SampleRate / 1000.0;
    // Long enough for the decay to fall under a thousandth of the step.
    const int Samples = static_cast<int>(std::ceil(Tau * 7.0)) + 1;
    if (Sample < 0)
        return;
    // A click near or past the end lengthens the timeline rather than being cut short.
    if (Sample + Samples > Length())
        Grow(Sample + Samples - Length());
    for (int N = 0; N < Samples; ++N)
        FMix[Sample + N] += Amp * std::exp(-N / Tau) * std::cos(TwoPi * SwingHz * N / SampleRate);
}

// A negative position drops the click and its leak. ClickShape 1 gives a decaying ring at RingHz,
// 2 a noise burst of BurstMs, and any other value the plain click of AddClickAt.
void Synth::AddPulseClickAt(int Sample, double LevelDb, const PulseParams& Params, int Polarity) {
    if (Sample < 0)
        return;
    const double Amp = Amplitude(LevelDb) * Polarity;
    // Makes sure the timeline reaches Samples past the click's position before the shape is added
    // in.
    auto Reach = [&](int Samples) {
        if (Sample + Samples > Length())
            Grow(Sample + Samples - Length());
    };
    if (Params.ClickShape == 1) {
        const double Tau = std::max(Params.RingDecayMs, 0.05) * SampleRate / 1000.0;
        const int Samples = static_cast<int>(std::ceil(Tau * 7.0)) + 1;
        Reach(Samples);
        for (int N = 0; N < Samples; ++N)
            FMix[Sample + N] +=
                Amp * std::exp(-N / Tau) * std::cos(TwoPi * Params.RingHz * N / SampleRate);
    } else if (Params.ClickShape == 2) {
        // A burst lasts at least one sample. Its amplitude is taken with fabs, so Polarity has no
        // effect on it. Each sample draws from the generator, which shifts every later draw,
        // including the jitter of the following pulses.
        const int Samples = std::max(1, MsToSamples(Params.BurstMs));
        Reach(Samples);
        for (int N = 0; N < Samples; ++N)
            FMix[Sample + N] += std::fabs(Amp) * (2.0 * NextUniform() - 1.0);
    } else {
        AddClickAt(Sample, LevelDb, Params.DecayMs, Params.SwingHz, Polarity);
    }
    // The leak is scaled from Params.ClickLevelDb rather than from LevelDb. A make click's leak is
    // therefore as large as the break click's and differs from it only in sign.
    if (Params.LeakRatio > 0) {
        const double Tau = std::max(Params.LeakDecayMs, 0.05) * SampleRate / 1000.0;
        const int Samples = static_cast<int>(std::ceil(Tau * 7.0)) + 1;
        Reach(Samples);
        for (int N = 0; N < Samples; ++N)
            FMix[Sample + N] +=
                Params.LeakRatio * Amplitude(Params.ClickLevelDb) * Polarity * std::exp(-N / Tau);
    }
}

// Returns false for a non-digit or a non-positive pulse rate. '0' gives ten pulses and '1' to '9'
// give their own count.
bool Synth::AddPulseDigit(char Digit, const PulseParams& Params) {
    if (Digit < '0' || Digit > '9' || Params.PulsesPerSecond <= 0)
        return false;
    const int Pulses = Digit == '0' ? 10 : Digit - '0';
    // Period and Break are counted in samples; at 10 pulses a second with BreakPercent 60, the
    // make click comes 60 ms after each break click.
    const double Period = SampleRate / Params.PulsesPerSecond;
    const double Break = Period * Params.BreakPercent / 100.0;
    const int Start = Length();
    int FirstClick = -1, LastMake = Start;
    for (int K = 0; K < Pulses; ++K) {
        // Each pulse draws one uniform, which moves its break by up to JitterPercent of a period
        // either way. Pulses are placed from Start rather than from the previous pulse, so jitter
        // never builds up.
        double Jitter = (NextUniform() * 2.0 - 1.0) * Params.JitterPercent / 100.0 * Period;
        int BreakAt = Start + static_cast<int>(std::lround(K * Period + Jitter));
        int MakeAt = BreakAt + static_cast<int>(std::lround(Break));
        AddPulseClickAt(BreakAt, Params.ClickLevelDb, Params, +1);
        if (Params.SecondClickRatio > 0)
            AddPulseClickAt(MakeAt,
                            Params.ClickLevelDb + 20.0 * std::log10(Params.SecondClickRatio),
                            Params, -1);
        if (FirstClick < 0)
            FirstClick = BreakAt;
        LastMake = MakeAt;
    }
    // The digit ends with the last make; the timeline runs on to the end of
    // its last period before the inter-digit pause.
    const int PeriodEnd = Start + static_cast<int>(std::lround(Pulses * Period));
    // Extends the timeline to the end of the last period when the clicks have not already reached
    // it.
    if (PeriodEnd > Length())
        Grow(PeriodEnd - Length());
    FEvents.push_back({Digit, false, FirstClick, LastMake});
    AddSilence(Params.InterDigitMs);
    return true;
}

// ---- Wide-reception tone line effects ----
namespace {

// A two-pole resonator at Hz with the given bandwidth, unity gain at DC.
struct Resonator {
    // A and B are the input and first feedback gains, C the second feedback gain, and Y1 and Y2
    // the last two outputs.
    double A = 0, B = 0, C = 0, Y1 = 0, Y2 = 0;
    void Tune(double Hz, double BandwidthHz) {
        // The pole radius falls as the bandwidth grows. A is set so that A + B + C = 1, which is
        // the unity DC gain named above.
        C = -std::exp(-TwoPi * BandwidthHz / SampleRate);
        B = 2.0 * std::exp(-TwoPi * BandwidthHz / 2.0 / SampleRate) *
            std::cos(TwoPi * Hz / SampleRate);
        A = 1.0 - B - C;
    }
    double Step(double X) {
        double Y = A * X + B * Y1 + C * Y2;
        Y2 = Y1;
        Y1 = Y;
        return Y;
    }
};

// Speech-like sound over Count samples at RmsDb (while it sounds): syllables
// of voiced sound (a glottal pulse train at a gliding pitch of 85-250 Hz
// through three formants that move from syllable to syllable), hiss
// (fricatives) and short pauses. Not speech, but what matters to a tone
// receiver: harmonics that glide through the tone frequencies, formants
// across the band, onsets and stops.
std::vector<double> SpeechLike(int Count, double RmsDb, std::uint32_t Seed) {
    LineParams DiceLine;
    // The seed is remixed so that the speech draws differ from the noise stream that Render's
    // generator draws from the same seed.
    DiceLine.Seed = Seed * 747796405u + 2891336453u;
    DiceLine.LeadMs = 0;
    Synth Dice(DiceLine);
    auto Uniform = [&Dice](double Low, double High) {
        return Low + (High - Low) * Dice.NextUniform();
    };
    std::vector<double> Out(static_cast<size_t>(std::max(0, Count)), 0.0);
    Resonator F1, F2, F3, Hiss;
    double Phase = 0, SumSquares = 0;
    long Sounding = 0;
    int At = 0;
    while (At < Count) {
        // Each segment lasts 60 to 260 ms. By Kind, 72% of segments are voiced, 18% are hiss and
        // 10% are silent pauses.
        const int Length = MsToSamples(Uniform(60, 260));
        const double Kind = Dice.NextUniform();
        const double PitchFrom = Uniform(85, 250), PitchTo = PitchFrom * Uniform(0.8, 1.25);
        F1.Tune(Uniform(300, 850), Uniform(60, 120));
        F2.Tune(Uniform(850, 2300), Uniform(80, 160));
        F3.Tune(Uniform(2300, 3200), Uniform(120, 220));
        Hiss.Tune(Uniform(2000, 3600), Uniform(400, 900));
        const double Loudness = Uniform(0.5, 1.0);
        // The envelope rises and falls over 15 ms at each end of a segment; a segment shorter than
        // two ramps never reaches Loudness.
        const int Ramp = MsToSamples(15);
        for (int N = 0; N < Length && At + N < Count; ++N) {
            double Envelope =
                Loudness * std::min({1.0, (N + 1.0) / Ramp, (Length - N) / double(Ramp)});
            double X = 0;
            // The filters keep their state across segments, so one segment's ringing carries into
            // the next.
            if (Kind < 0.72) {
                const double Pitch = PitchFrom + (PitchTo - PitchFrom) * N / Length;
                // A phase accumulator emits a single unit impulse each time it passes 1.0, which
                // happens once per pitch period, while the pitch glides from PitchFrom to PitchTo.
                Phase += Pitch / SampleRate;
                double Pulse = 0;
                if (Phase >= 1.0) {
                    Phase -= 1.0;
                    Pulse = 1.0;
                }
                X = F3.Step(F2.Step(F1.Step(Pulse) * 4.0) * 2.0);
            } else if (Kind < 0.9) {
                double U1 = Dice.NextUniform(), U2 = Dice.NextUniform();
                // Box-Muller turns two uniforms into Gaussian noise, which the wide Hiss resonator
                // then colours.
                X = Hiss.Step(std::sqrt(-2.0 * std::log(U1)) * std::cos(TwoPi * U2)) * 0.3;
            } else {
                Envelope = 0;
            }
            X *= Envelope;
            Out[static_cast<size_t>(At + N)] = X;
            if (Envelope > 0) {
                SumSquares += X * X;
                ++Sounding;
            }
        }
        // The final segment may run past Count; the loop above stops writing at Count.
        At += Length;
    }
    // The RMS is measured over sounding samples only, so pauses do not lower the speech level.
    // Silent output is left at zero.
    if (Sounding > 0 && SumSquares > 0) {
        const double Scale = Amplitude(RmsDb) / std::sqrt(SumSquares / Sounding);
        for (double& X : Out)
            X *= Scale;
    }
    return Out;
}

// A line's band-pass: 2nd-order Butterworth high-pass and low-pass edges.
void BandPass(std::vector<double>& Mix, double LowHz, double HighHz) {
    auto Apply = [&Mix](bool High, double Hz) {
        // These are biquad coefficients with Q = 1/sqrt(2), the Butterworth value. The
        // feed-forward gain of X2 equals B0 for both high-pass and low-pass, so B0 is used again
        // for it.
        const double W = TwoPi * Hz / SampleRate, Alpha = std::sin(W) / std::sqrt(2.0);
        const double Cw = std::cos(W), A0 = 1.0 + Alpha;
        const double B0 = (High ? (1.0 + Cw) : (1.0 - Cw)) / 2.0 / A0;
        const double B1 = (High ? -(1.0 + Cw) : (1.0 - Cw)) / A0;
        const double A1 = -2.0 * Cw / A0, A2 = (1.0 - Alpha) / A0;
        double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
        for (double& X : Mix) {
            const double Y = B0 * X + B1 * X1 + B0 * X2 - A1 * Y1 - A2 * Y2;
            X2 = X1;
            X1 = X;
            Y2 = Y1;
            Y1 = Y;
            X = Y;
        }
    };
    // An edge at zero or at or above half of SampleRate is skipped, so either side of the band can
    // be left open.
    if (LowHz > 0 && LowHz < SampleRate / 2.0)
        Apply(true, LowHz);
    if (HighHz > 0 && HighHz < SampleRate / 2.0)
        Apply(false, HighHz);
}

} // namespace
// ---- end of wide-reception tone line effects ----

std::vector<std::int16_t> Synth::Render() const {
    // Render works on a copy, so it is const and calling it again gives the same samples. TrailMs
    // of silence follows the last digit or pause.
    std::vector<double> Mix = FMix;
    Mix.resize(Mix.size() + static_cast<size_t>(MsToSamples(std::max(0, FLine.TrailMs))), 0.0);
    // Wide-reception tone line effects: speech under the signal, the line's band.
    if (FLine.SpeechDb > NoneBelowDb) {
        std::vector<double> Speech =
            SpeechLike(static_cast<int>(Mix.size()), FLine.SpeechDb, FLine.Seed);
        for (size_t N = 0; N < Mix.size(); ++N)
            Mix[N] += Speech[N];
    }
    // Band-pass runs after the speech is added, so it shapes the speech and the digits alike, but
    // not the noise or hum added later.
    if (FLine.BandLowHz > 0 || FLine.BandHighHz > 0)
        BandPass(Mix, FLine.BandLowHz, FLine.BandHighHz);
    if (FLine.EchoDb > NoneBelowDb && FLine.EchoMs > 0) {
        const double EchoGain = Amplitude(FLine.EchoDb);
        const size_t Delay = static_cast<size_t>(MsToSamples(FLine.EchoMs));
        // The loop runs from the end backwards, so each sample adds an earlier sample that has not
        // yet had its own echo. The result is one echo, not a repeating one.
        for (size_t N = Mix.size(); N-- > Delay;)
            Mix[N] += EchoGain * Mix[N - Delay];
    }
    Synth Noise(FLine); // a fresh generator: the noise depends on the seed only
    const double NoiseRms = FLine.NoiseDb > NoneBelowDb ? Amplitude(FLine.NoiseDb) : 0.0;
    const double HumAmp = FLine.HumDb > NoneBelowDb ? Amplitude(FLine.HumDb) : 0.0;
    const double Gain = Amplitude(FLine.GainDb);
    std::vector<std::int16_t> Out(Mix.size());
    for (size_t N = 0; N < Mix.size(); ++N) {
        double X = Mix[N];
        if (NoiseRms > 0) {
            // Box-Muller from two uniforms: Gaussian noise of the given RMS.
            double U1 = Noise.NextUniform(), U2 = Noise.NextUniform();
            X += NoiseRms * std::sqrt(-2.0 * std::log(U1)) * std::cos(TwoPi * U2);
        }
        if (HumAmp > 0) {
            // The hum has odd harmonics 3, 5 and 7, each HumHarmonicRatio times the one before; a
            // ratio of 0.3 gives 0.3, 0.09 and 0.027 of HumAmp.
            const double Phase = TwoPi * FLine.HumHz * static_cast<double>(N) / SampleRate;
            X += HumAmp * std::sin(Phase);
            double Harmonic = HumAmp;
            for (int H = 3; H <= 7 && FLine.HumHarmonicRatio > 0; H += 2) {
                Harmonic *= FLine.HumHarmonicRatio;
                X += Harmonic * std::sin(H * Phase);
            }
        }
        // A level of 1.0 maps to 32767, and anything beyond full scale is clamped rather than
        // wrapped.
        double Scaled = std::round(X * Gain * 32767.0);
        Out[N] = static_cast<std::int16_t>(std::clamp(Scaled, -32768.0, 32767.0));
    }
    return Out;
}

std::vector<std::int16_t> MakeRecording(const RecordingSpec& Spec,
                                        std::vector<DigitEvent>* Events) {
    Synth S(Spec.Line);
    for (size_t I = 0; I < Spec.Digits.size(); ++I) {
        // A digit with no kind of its own takes the last given kind, or 'T' when Kinds is empty;
        // for example, Digits "1234" with Kinds "TP" gives T, P, P, P. Any kind other than P or p
        // means tone.
        char Kind =
            I < Spec.Kinds.size() ? Spec.Kinds[I] : (Spec.Kinds.empty() ? 'T' : Spec.Kinds.back());
        // The Add results are not checked, so an invalid digit leaves no sound and no event, and
        // the other digits move up in time.
        if (Kind == 'P' || Kind == 'p')
            S.AddPulseDigit(Spec.Digits[I], Spec.Pulse);
        else
            S.AddToneDigit(Spec.Digits[I], Spec.Tone);
    }
    if (Events)
        *Events = S.Events();
    return S.Render();
}

std::string RecordName(const std::string& Prefix, const std::string& Digits,
                       const std::string& Suffix) {
    // For example, Prefix "a", Digits "12" and Suffix "x" give "a_12_x.raw".
    return Prefix + "_" + Digits + "_" + Suffix + ".raw";
}

namespace {

std::vector<unsigned char> LittleEndianBytes(const std::vector<std::int16_t>& Samples) {
    std::vector<unsigned char> Bytes(Samples.size() * 2);
    for (size_t N = 0; N < Samples.size(); ++N) {
        // The cast keeps the two's-complement bits; for example, -2 becomes 0xFFFE, written as
        // bytes FE then FF.
        auto U = static_cast<std::uint16_t>(Samples[N]);
        Bytes[2 * N] = static_cast<unsigned char>(U & 0xFF);
        Bytes[2 * N + 1] = static_cast<unsigned char>(U >> 8);
    }
    return Bytes;
}

// Writes all of Bytes to Descriptor, across short writes and signals.
bool WriteAll(int Descriptor, const std::vector<unsigned char>& Bytes) {
    size_t Done = 0;
    while (Done < Bytes.size()) {
        ssize_t Written = ::write(Descriptor, Bytes.data() + Done, Bytes.size() - Done);
        if (Written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        Done += static_cast<size_t>(Written);
    }
    return true;
}

// A device, FIFO or symlink is not ours to replace: the data goes through
// it, as a shell redirection would send it (a symlink is followed).
bool WriteInPlace(const std::string& Path, const std::vector<unsigned char>& Bytes,
                  std::string& Error) {
    // O_TRUNC empties an existing regular target, which a symlink may lead to; a FIFO or device
    // simply receives the bytes.
    int Descriptor =
        ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (Descriptor < 0) {
        Error = "cannot open " + Path + ": " + std::strerror(errno);
        return false;
    }
    bool Written = WriteAll(Descriptor, Bytes);
    // errno is saved before close, so a successful close cannot replace the write's error. A close
    // failure is reported only when the writes themselves succeeded.
    int WriteErrno = errno;
    if (::close(Descriptor) != 0 && Written) {
        Written = false;
        WriteErrno = errno;
    }
    if (!Written) {
        Error = "cannot write " + Path + ": " + std::strerror(WriteErrno);
        return false;
    }
    return true;
}

} // namespace

bool WriteRaw(const std::string& Path, const std::vector<std::int16_t>& Samples,
              std::string& Error) {
    const std::vector<unsigned char> Bytes = LittleEndianBytes(Samples);
    struct stat Info {};
    // lstat does not follow symlinks, so a symlink counts as not regular here and is written
    // through. A path that does not exist makes lstat fail and takes the replace path below.
    if (::lstat(Path.c_str(), &Info) == 0 && !S_ISREG(Info.st_mode)) {
        if (S_ISDIR(Info.st_mode)) {
            Error = "cannot write " + Path + ": " + std::strerror(EISDIR);
            return false;
        }
        return WriteInPlace(Path, Bytes, Error);
    }

    // A regular file (or none yet) is replaced whole, so that a failure
    // never leaves a partial recording.
    const std::string Temporary = Path + ".part" + std::to_string(::getpid());
    {
        std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
        if (!Out) {
            Error = "cannot create " + Temporary + ": " + std::strerror(errno);
            return false;
        }
        Out.write(reinterpret_cast<const char*>(Bytes.data()),
                  static_cast<std::streamsize>(Bytes.size()));
        Out.flush();
        if (!Out) {
            Error = "cannot write " + Temporary + ": " + std::strerror(errno);
            Out.close();
            std::remove(Temporary.c_str());
            return false;
        }
    }
    // rename replaces the target in one step, so readers see either the old file or the complete
    // new one.
    if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
        Error = "cannot rename " + Temporary + " to " + Path + ": " + std::strerror(errno);
        std::remove(Temporary.c_str());
        return false;
    }
    return true;
}

// The header is 44 bytes in all: the RIFF size is 36 plus the data size, and the byte rate is
// SampleRate * 2 for one 16-bit channel.
std::vector<unsigned char> WavBytes(const std::vector<std::int16_t>& Samples) {
    std::vector<unsigned char> Bytes;
    Bytes.reserve(44 + Samples.size() * 2);
    auto Text = [&](const char* Four) {
        for (int I = 0; I < 4; ++I)
            Bytes.push_back(static_cast<unsigned char>(Four[I]));
    };
    auto Little = [&](std::uint32_t Value, int Width) {
        for (int I = 0; I < Width; ++I)
            Bytes.push_back(static_cast<unsigned char>(Value >> (8 * I)));
    };
    const auto DataBytes = static_cast<std::uint32_t>(Samples.size() * 2);
    Text("RIFF");
    Little(36 + DataBytes, 4);
    Text("WAVE");
    Text("fmt ");
    Little(16, 4);         // size of the format chunk
    Little(1, 2);          // PCM
    Little(1, 2);          // channels
    Little(SampleRate, 4); // frames per second
    Little(SampleRate * 2, 4);
    Little(2, 2);  // bytes per frame
    Little(16, 2); // bits per sample
    Text("data");
    Little(DataBytes, 4);
    for (std::int16_t S : Samples)
        Little(static_cast<std::uint16_t>(S), 2);
    return Bytes;
}

bool WriteRecording(const std::string& Path, const std::vector<std::int16_t>& Samples, bool Wav,
                    std::string& Error) {
    // "-" means standard output. Raw output to any other path goes through WriteRaw's checks,
    // while WAV output is always written to a temporary file and renamed over the path.
    if (Path != "-") {
        if (!Wav)
            return WriteRaw(Path, Samples, Error);
        const std::string Temporary = Path + ".part" + std::to_string(::getpid());
        std::vector<unsigned char> Bytes = WavBytes(Samples);
        std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
        if (Out)
            Out.write(reinterpret_cast<const char*>(Bytes.data()),
                      static_cast<std::streamsize>(Bytes.size()));
        Out.close();
        if (!Out) {
            Error = "cannot write " + Temporary + ": " + std::strerror(errno);
            std::remove(Temporary.c_str());
            return false;
        }
        if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
            Error = "cannot rename " + Temporary + " to " + Path + ": " + std::strerror(errno);
            std::remove(Temporary.c_str());
            return false;
        }
        return true;
    }
    std::vector<unsigned char> Bytes;
    if (Wav) {
        Bytes = WavBytes(Samples);
    } else {
        for (std::int16_t S : Samples) {
            auto U = static_cast<std::uint16_t>(S);
            Bytes.push_back(static_cast<unsigned char>(U & 0xFF));
            Bytes.push_back(static_cast<unsigned char>(U >> 8));
        }
    }
    size_t Done = 0;
    while (Done < Bytes.size()) {
        ssize_t N = ::write(STDOUT_FILENO, Bytes.data() + Done, Bytes.size() - Done);
        if (N < 0 && errno == EINTR)
            continue;
        // A write that returns zero is treated as a failure, so the loop cannot spin without
        // making progress.
        if (N <= 0) {
            Error = std::string("cannot write to standard output: ") + std::strerror(errno);
            return false;
        }
        Done += static_cast<size_t>(N);
    }
    return true;
}

std::uint32_t CorpusSeed(std::uint32_t Seed, std::uint32_t Index) {
    // SplitMix64's finaliser over both halves: every bit of each input
    // reaches every bit of the result.
    std::uint64_t Z = (static_cast<std::uint64_t>(Seed) << 32 | Index) + 0x9e3779b97f4a7c15ull;
    Z = (Z ^ (Z >> 30)) * 0xbf58476d1ce4e5b9ull;
    Z = (Z ^ (Z >> 27)) * 0x94d049bb133111ebull;
    Z ^= Z >> 31;
    return static_cast<std::uint32_t>(Z ^ (Z >> 32));
}

RecordingSpec RandomSpec(std::uint32_t Seed) {
    LineParams SeedLine;
    // The spec's draws use a remixed seed, while Line.Seed below keeps the raw Seed for Render's
    // noise and speech.
    SeedLine.Seed = Seed * 2654435761u + 12345u;
    Synth Dice(SeedLine);
    auto Uniform = [&Dice](double Low, double High) {
        return Low + (High - Low) * Dice.NextUniform();
    };
    auto Integer = [&](int Low, int High) {
        // Maps a uniform draw to a whole number from Low to High inclusive; for example,
        // Integer(3, 8) is 3 + floor(U * 6). The min guards the top end.
        return std::min(High, Low + static_cast<int>(Dice.NextUniform() * (High - Low + 1)));
    };
    static const char ToneKeys[] = "0123456789*#";
    RecordingSpec Spec;
    // Every value is drawn in a fixed order, so adding, removing or moving a draw changes the spec
    // produced by every seed.
    const int Mode = Integer(0, 2); // tone, pulse, mixed
    const int Count = Integer(3, 8);
    for (int I = 0; I < Count; ++I) {
        // Mode 0 makes every digit tone, 1 every digit pulse, and 2 tosses a coin for each digit.
        // Tone keys leave out A to D.
        bool Pulse = Mode == 1 || (Mode == 2 && Integer(0, 1) == 1);
        Spec.Kinds += Pulse ? 'P' : 'T';
        Spec.Digits += Pulse ? static_cast<char>('0' + Integer(0, 9)) : ToneKeys[Integer(0, 11)];
    }
    Spec.Tone.LowLevelDb = Uniform(-16, -6);
    // The high tone lies from 2 dB below to 4 dB above the low tone. Fields not set here keep
    // RecordingSpec's defaults.
    Spec.Tone.HighLevelDb = Spec.Tone.LowLevelDb + Uniform(-2, 4); // twist
    Spec.Tone.DeviationPercent = Uniform(-1.5, 1.5);
    Spec.Tone.ToneMs = Integer(100, 200);
    Spec.Tone.PauseMs = Integer(100, 200);
    Spec.Pulse.PulsesPerSecond = Uniform(9, 11);
    Spec.Pulse.BreakPercent = Uniform(55, 70);
    Spec.Pulse.InterDigitMs = Integer(600, 1000);
    Spec.Pulse.ClickLevelDb = Uniform(-8, -1);
    Spec.Pulse.DecayMs = Uniform(1.0, 2.5);
    Spec.Pulse.SwingHz = Uniform(60, 200);
    Spec.Pulse.SecondClickRatio = Uniform(0.2, 0.5);
    Spec.Pulse.JitterPercent = Uniform(0, 1.5);
    Spec.Line.NoiseDb = Uniform(-75, -55);
    Spec.Line.HumDb = Uniform(-70, -55);
    Spec.Line.HumHz = Integer(0, 1) ? 60 : 50;
    Spec.Line.LeadMs = Integer(200, 1500);
    Spec.Line.TrailMs = Integer(500, 1500);
    Spec.Line.Seed = Seed;
    return Spec;
}

} // namespace dialgen

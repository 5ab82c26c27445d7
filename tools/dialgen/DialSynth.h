// Synthesiser of telephone-line recordings for tests, benchmarks and samples.
//
// A recording is built as a sequence of events on a timeline of 8000
// samples per second: touch-tone digits (two sines, each at its own level),
// single tones (dial tone), rotary pulse digits, and silence. Rendering adds
// the line: seeded white noise, mains hum, an overall gain and clipping at
// full scale, and returns 16-bit samples.
//
// A rotary digit is a train of loop breaks. Each break leaves a strong click
// on the line, each make (the end of the break) a weaker one: a sharp step
// that decays within a few milliseconds, with a slow swing (far below
// 400 Hz) instead of a ringing tone, as a line recording shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dialgen {

constexpr int SampleRate = 8000;

struct ToneParams {
    double LowLevelDb = -10.0;   // dBFS of the row tone (sine peak)
    double HighLevelDb = -8.0;   // dBFS of the column tone
    double DeviationPercent = 0; // both frequencies off by this much
    int ToneMs = 100;
    int PauseMs = 100; // silence after the digit
    // Wide-reception tone effects.
    // The row tone rings on through the pause after the digit, this many dB
    // under its level (below -150: it stops with the key, as by default).
    double PauseRingDb = -200.0;
    // Both tones decay on after the key instead of stopping: they drop by
    // TailDb (below -150: no tail, as by default) and fade with a time
    // constant of TailDecayMs through the pause.
    double TailDb = -200.0;
    double TailDecayMs = 60.0;
};

struct PulseParams {
    double PulsesPerSecond = 10.0;
    double BreakPercent = 60.0;    // part of each period the loop is open
    int InterDigitMs = 700;        // silence after the digit
    double ClickLevelDb = -6.0;    // dBFS of the break click's step
    double DecayMs = 1.5;          // time constant of a click's decay
    double SwingHz = 120.0;        // slow swing of a click
    double SecondClickRatio = 0.3; // make click relative to the break click
    double JitterPercent = 0.0;    // random timing error of each pulse, of a period

    // Rotary line effects of real dials and exchanges; the defaults leave
    // the clicks above unchanged.
    int ClickShape = 0;        // 0 step (above), 1 ringing, 2 burst of noise
    double RingHz = 2000.0;    // ringing click: its damped oscillation
    double RingDecayMs = 2.0;  // ringing click: time constant of its decay
    double BurstMs = 3.0;      // burst click: its length
    double LeakRatio = 0.0;    // loop current's step in the audio, of the click peak
    double LeakDecayMs = 30.0; // time constant of the leak's decay
};

struct LineParams {
    double NoiseDb = -70.0; // dBFS RMS of white noise; below -150 means none
    double HumDb = -200.0;  // dBFS peak of mains hum; below -150 means none
    int HumHz = 50;
    double GainDb = 0.0; // applied to everything before clipping
    int LeadMs = 500;    // silence before the first event
    int TrailMs = 1000;  // silence after the last event
    std::uint32_t Seed = 1;
    // Wide-reception tone line effects.
    // A speech-like signal (voiced sounds through moving formants, hiss,
    // pauses) over the whole recording, dBFS RMS while it sounds; below -150
    // means none. Built in code from the seed.
    double SpeechDb = -200.0;
    // The line's band-pass (2nd-order edges) over everything but noise and
    // hum; 0 leaves that edge open.
    double BandLowHz = 0.0;
    double BandHighHz = 0.0;

    // Rotary line effects; the default leaves the line above unchanged.
    double HumHarmonicRatio = 0.0; // odd hum harmonics 3, 5, 7 at ratio, ratio^2, ratio^3

    // A line echo: everything but noise and hum comes back EchoDb under
    // itself (below -150: none) EchoMs later.
    double EchoDb = -200.0;
    int EchoMs = 300;
};

// What the synthesiser put where: one entry per digit.
struct DigitEvent {
    char Digit;
    bool IsTone;
    int BeginSample; // first sample of the tone, or of the first break click
    int EndSample;
};

class Synth {
public:
    explicit Synth(const LineParams& Line);

    // Each returns false (and adds nothing) for a character it cannot make.
    bool AddToneDigit(char Key, const ToneParams& Params);
    bool AddPulseDigit(char Digit, const PulseParams& Params);
    void AddSingleTone(double Hz, int Ms, double LevelDb);
    void AddSilence(int Ms);
    // A click at the current end of the timeline, without advancing it.
    void AddClickAt(int Sample, double LevelDb, double DecayMs, double SwingHz, int Polarity);
    // A click of the shape Params asks for, with its loop-current leak.
    void AddPulseClickAt(int Sample, double LevelDb, const PulseParams& Params, int Polarity);

    int Length() const { return static_cast<int>(FMix.size()); }
    const std::vector<DigitEvent>& Events() const { return FEvents; }
    // Adds lead and trail silence and the line, clips, quantises.
    std::vector<std::int16_t> Render() const;

    // The synthesiser's own seeded generator: uniform in (0, 1).
    double NextUniform();

private:
    void Grow(int Samples);

    LineParams FLine;
    std::vector<double> FMix; // in full-scale units, after the lead silence
    std::vector<DigitEvent> FEvents;
    std::uint64_t FRandomState;
};

// Frequencies of a touch-tone key (0-9, *, #, A-D); false for others.
bool KeyFrequencies(char Key, double& LowHz, double& HighHz);

// Builds a whole recording: Digits dialled as Kinds says per digit ('T'
// tone, 'P' pulse; empty: all Mode), with the given parameters.
struct RecordingSpec {
    std::string Digits;
    std::string Kinds;
    ToneParams Tone;
    PulseParams Pulse;
    LineParams Line;
};
std::vector<std::int16_t> MakeRecording(const RecordingSpec& Spec,
                                        std::vector<DigitEvent>* Events = nullptr);

// "prefix_digits_suffix.raw".
std::string RecordName(const std::string& Prefix, const std::string& Digits,
                       const std::string& Suffix);

// Writes little-endian 16-bit samples to Path. A regular file (or a path
// that does not exist yet) is written through a temporary file in the same
// folder and renamed over it, so that a failure never leaves a partial
// recording. Anything else at the path (a device such as /dev/null, a FIFO,
// a symlink) is written through in place and never replaced; a folder is
// refused. Returns false with a reason in Error.
bool WriteRaw(const std::string& Path, const std::vector<std::int16_t>& Samples,
              std::string& Error);

// The same samples as a WAV file: RIFF, 16-bit PCM, one channel, 8000 Hz.
std::vector<unsigned char> WavBytes(const std::vector<std::int16_t>& Samples);

// Writes the recording raw (as WriteRaw) or as WAV; Path "-" is standard
// output. Returns false with a reason in Error.
bool WriteRecording(const std::string& Path, const std::vector<std::int16_t>& Samples, bool Wav,
                    std::string& Error);

// Random digits and parameters over the documented corpus ranges.
RecordingSpec RandomSpec(std::uint32_t Seed);

// The seed of recording Index of a corpus drawn from Seed. Mixed, not
// added: corpora of neighbouring seeds share no recording, so figures over
// several seeds are over as many corpora.
std::uint32_t CorpusSeed(std::uint32_t Seed, std::uint32_t Index);

} // namespace dialgen

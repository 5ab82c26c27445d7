// Measurements of one detected digit, taken from the recording's samples
// beside the detector's decision: where the digit starts and ends, and for a
// touch-tone digit its two frequencies, their levels, twist and signal-to-
// noise ratio; for a rotary digit its clicks, rate, break ratio and click
// level. A confidence between 0 and 1 tells how far the digit stood from the
// thresholds a digit of its kind has to pass (see MeasureDigit).
//
// Plain data in, plain data out: no Qt, no detector run. The command lines,
// the pictures and the Python module all call MeasureDigit.
#pragma once

#include "DigitDetector.h"

#include <vector>

namespace DigitDetail {

constexpr int SampleRate = 8000;
// The block of the start and end search: 80 samples, 10 ms. Start and end
// are interpolated within a block, and are good to about one block.
constexpr int AnalysisBlock = 80;

// The thresholds a digit of each kind has to pass in one reception; the
// confidence is measured against those of the reception that found it.
struct TReceptionLimits {
    double ToneFloorDbfs;   // weakest tone the reception hears
    double ToneScaleDb;     // margin over it that counts as comfortable
    double ToneDominanceDb; // the pair over what it does not explain
    double ClickFloorDbfs;  // weakest click it counts
    double SlowestRatePps;  // pulse rates it counts
    double FastestRatePps;
};
// Classic: the spectral peak test (-17 dBFS, 10 dB over the rest), the
// loudness-scaled click search and the comb fit's 9 to 11.4 pulses per
// second.
constexpr TReceptionLimits ClassicLimits = {-17.0, 10.0, 10.0, -8.0, 9.0, 11.4};
// Wide: tones to -50 dBFS each standing 8 dB over the stray energy, clicks
// well under -30 dBFS, 7 to 13.3 pulses per second.
constexpr TReceptionLimits WideLimits = {-50.0, 6.0, 8.0, -40.0, 7.0, 13.3};
const TReceptionLimits& LimitsOf(TReception Reception);

struct TDigitDetail {
    bool IsTone = false;
    // Measured span (samples of the recording; EndSample is one past the
    // last sample of the digit) and the same in milliseconds.
    int StartSample = 0, EndSample = 0;
    double StartMs = 0, EndMs = 0;
    // False when the samples showed nothing of the digit; the span is then
    // the detector's own and the measurements below are zero.
    bool Measured = false;

    // Touch-tone digits. The level is the sine's peak in dBFS; twist is the
    // high tone's level minus the low tone's. A single tone ('.') has only
    // the low tone (HighHz 0).
    double LowHz = 0, HighHz = 0;
    double LowDbfs = 0, HighDbfs = 0;
    double TwistDb = 0;
    double SnrDb = 0;

    // Rotary digits. Rate and break ratio need two pulses (0 otherwise);
    // the break ratio also needs the make clicks (0 when none were heard).
    int PulseCount = 0;
    double PulsesPerSecond = 0;
    double BreakRatio = 0;
    double ClickDbfs = 0;
    std::vector<int> BreakClicks; // sample positions, in order
    std::vector<int> MakeClicks;

    double Confidence = 0;
};

// Measures the digit Digit that the detector reported over [Begin, End)
// (stream positions, as TDigitDetector::GetReportedSpan gives them) in
// Samples (Count samples at 8000 per second from position 0), of the kind
// IsTone says. Code is the detector's pulse code, which tells how many
// pulses a reported pulse digit stands for.
//
// Confidence: 0..1, the smallest of the margins the digit had over the
// thresholds of its kind in Reception (TReceptionLimits), each scaled so
// that 1 is a comfortable margin:
//  - tone: the weaker tone's level over the tone floor (ToneScaleDb give
//    1), and the signal-to-noise ratio over the dominance (10 dB more give
//    1);
//  - pulse: the click level over the click floor (6 dB give 1), the rate's
//    distance from the counted range (0.5 pps give 1; a one-pulse digit has
//    no rate and gets 0.5), halved when the clicks counted here differ from
//    the pulses the digit stands for.
// Evidence (0..1) is how firmly the detector's own decision stood (see
// TDigitDetector::GetReportedEvidence): the confidence never exceeds it.
TDigitDetail MeasureDigit(const short* Samples, int Count, int Begin, int End, char Digit,
                          bool IsTone, TPulseCode Code = pcStandard,
                          TReception Reception = rcClassic, double Evidence = 1.0);

// The pulses a reported pulse digit stands for under Code ('!' is one), or
// 0 for a character that is no pulse digit.
int PulsesOf(char Digit, TPulseCode Code);

// Touch-tone frequencies of a key (0-9, * # A-D); false for others.
bool KeyFrequencies(char Key, double& LowHz, double& HighHz);

} // namespace DigitDetail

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

// The classic detector's thresholds that the confidence is measured against.
constexpr double ToneFloorDbfs = -17.0;  // weakest tone the detector hears
constexpr double ToneDominanceDb = 10.0; // tone over the rest of the spectrum
constexpr double ClickFloorDbfs = -8.0;  // weakest first click of a train
constexpr double SlowestRatePps = 9.0;   // pulse rates the comb fit counts
constexpr double FastestRatePps = 11.4;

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
// thresholds of its kind, each scaled so that 1 is a comfortable margin:
//  - tone: the weaker tone's level over -17 dBFS (10 dB give 1), and the
//    signal-to-noise ratio over 10 dB (10 dB more give 1);
//  - pulse: the click level over -8 dBFS (6 dB give 1), the rate's distance
//    from the counted range 9 to 11.4 pulses per second (0.5 pps give 1;
//    a one-pulse digit has no rate and gets 0.5), halved when the clicks
//    counted here differ from the pulses the digit stands for.
TDigitDetail MeasureDigit(const short* Samples, int Count, int Begin, int End, char Digit,
                          bool IsTone, TPulseCode Code = pcStandard);

// The pulses a reported pulse digit stands for under Code ('!' is one), or
// 0 for a character that is no pulse digit.
int PulsesOf(char Digit, TPulseCode Code);

// Touch-tone frequencies of a key (0-9, * # A-D); false for others.
bool KeyFrequencies(char Key, double& LowHz, double& HighHz);

} // namespace DigitDetail

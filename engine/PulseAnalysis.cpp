// Pulse (rotary) dialling in the classic reception: the clicks of a train
// collected into a pulse list, and the train turned into a digit.
//
// A rotary dial breaks the line current once per pulse, 10 times a second
// (700 to 1000 samples apart at 8 kHz), and makes it again after about a
// third of a period. Each break is a loud, steep click (the main click);
// the make is often a weaker second click. Thresholds below are written
// for a recording at gain 1 and divided by the gains GetSampleParams takes
// from the recording's loudness: swings by the strong gain, the search for
// second clicks by the quiet gain. Levels are in percent of full scale,
// swings in raw sample units, lengths in samples.
//
// How it works:
//
//  - The first main click (ScanPulses). The scan looks for a swing over
//    12000 whose level is over 10 %; a bigger swing soon after takes over,
//    the threshold decaying as 160 / (160 + distance). The click must be
//    followed within 320 samples by 60 samples of quiet (level under 7),
//    the quiet from 120 samples on averaging under a fifth of the click's
//    level, and may not end more than 600 samples of sound (level over 5),
//    nor 240 to 600 that swell in their middle as a word does. IsPulse then
//    tells it from a tone or a voice by its waveform: its slow half-swings
//    (over 12 samples) must last at least as long as the fast ones
//    (400 Hz and more) around the swing's peak.
//
//  - The train's end. A 900-sample window slides on from the first click
//    until it turns all quiet or mostly loud (a loud run of 320): the train
//    lies before that.
//
//  - The following main clicks. Sound segments shaped like a main click
//    (FindSoundSignal), each confirmed by IsPulse, at least 10 % loud, and
//    with quiet before and after it (mean quiet level under a fifth of the
//    click's). Past 1500 samples from the last click the scan looks for a
//    tail instead: one more click, shorter for its level, after at least
//    80 samples of deep quiet (under 5) and within 1000 samples of the one
//    before. A click too near the end of the data leaves the train
//    unsettled: the caller reads it again with more data.
//
//  - Second clicks. Where two main clicks lie more than 700 samples apart,
//    the pause between them calibrates the quiet gain (its deep-quiet mean
//    reads as 5 %, at most 50 times the strong gain) and the second click
//    is searched from 280 samples after the first; a train whose clicks are
//    that far apart without one ends there. The last click's second click
//    is searched in the 280 to 800 samples after it. Late clicks more than
//    1000 samples after the one before are dropped, the train's end moving
//    to 160 samples after its new last click.
//
//  - The digit (ClassifyPulseTrain). Up to three clicks are judged by fixed
//    rules: a second click much louder than the first means the first was
//    no main click; two clicks 300 to 700 samples apart are a break and its
//    make (a 1), 700 to 1000 apart two pulses, three clicks a mix of both
//    or three pulses at a steady period (within 10 %). Longer trains are
//    fitted with a comb: every period of 700 to 892 samples in steps of 8,
//    every phase, each click adding (swing / 1000 + 5) * weight * (level /
//    10 + 10) with a weight (100 - distance)^4 / 10^6 that is 0 from 69
//    samples on. The clicks near the best comb's teeth are snapped to them
//    (and those between interpolated), the period is refined in steps of 2
//    on the snapped positions, and the phase scores' peaks (up to four, each
//    holding two clicks or more) give the main phase and, more than 240
//    samples from it, the second-click phase. The pulses are counted along
//    the first regular run of clicks on either phase (no gap longer than a
//    period and 150 samples): a main click and its second click are one
//    pulse, and so is a main click alone more than a period less 150
//    samples after the click before. Ten pulses are 0. A train of more than
//    two main clicks, four in five of them followed by the next within 700
//    samples (no second click searched), makes a later single click
//    doubtful ('!' rather than '1').
//
// Every comparison, truncation and floating-point operation is the
// detector's own, in its order and types: the results stay bit for bit.
#include "DigitDetector.h"

#include "DetectorInternals.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

using Digitdetector::Internal::ClampStretch;

// Levels (percent of full scale, at gain 1 where a gain divides them).
constexpr float QuietLevel = 7, DeepQuietLevel = 5, ClickLevel = 10;

// IsGranulityValid and IsVibration: raw sample units and samples.
constexpr int MinGranularSwing = 32;      // smaller turns are noise on the waveform
constexpr int MaxVibrationHalfSwing = 10; // samples: 400 Hz and more
constexpr int MinVibrationSwing = 1024;   // raw units
constexpr int MinVibrationSlope = 128;    // raw units per sample, exclusive
constexpr int MaxVibrationSlope = 8192;   // raw units per sample, exclusive

// IsPulse (samples).
constexpr int MaxSeekStretch = 600;                             // a stretch to seek a peak in
constexpr int SeekWindow = 240;                                 // the end of it that is read
constexpr int TailClickWindow = 120;                            // a tail click's window
constexpr int MaxClickStretch = 320;                            // a click's segment otherwise
constexpr int MinExtra = 60, MaxExtra = 100, DefaultExtra = 80; // read past the end
constexpr double RivalPeakRatio = 0.95; // of the peak swing: a later peak takes over
constexpr int MinPeakSpacing = 8;       // a rival peak this far on
constexpr int ExtremeLead = 16;         // the waveform's first extreme, after the start
constexpr int SlowHalfSwing = 12;       // longer half-swings are a click's
constexpr int VibrationReach = 80;      // only fast swings this near the end count

// ScanPulses (samples unless said).
constexpr int MinClickDelta = 8000;    // raw units: a following main click's swing
constexpr int FirstClickDelta = 12000; // raw units: the first main click's swing
constexpr int MaxClickGap = 1500;      // from one main click to the next
constexpr int ThresholdDecay = 160;    // the swing threshold after a click: 160 / (160 + d)
constexpr int QuietAfterClick = 60;    // quiet samples that follow a click
constexpr int ClickQuietReach = 320;   // within which they must come
constexpr int QuietMeasureFrom = 120, QuietMeasureTo = 280; // the quiet after a click
constexpr int MinQuietSamples = 20;                         // for a quiet mean
constexpr double QuietUnderClick = 0.2;                     // a click's quiet against its level
constexpr int ClickStartBefore = 200;    // a first click's segment, before its quiet
constexpr int ClickStartBeforePeak = 20; // and at least this far before its peak
constexpr int RestartLeadIn = 240;       // read again from this far before an unsettled click
constexpr int MaxSoundBefore = 600;      // sound a first click may end
constexpr int LongSoundBefore = 240;     // sound that must not swell in its middle
constexpr int TrainEndWindow = 900;      // slid on from the first click to find the train's end
constexpr int MinQuietInWindow = 240;    // fewer quiet samples in it: the train is over
constexpr int MaxLoudRun = 320;          // a longer loud run: so is it
constexpr int LoudEndReach = 1000;    // a train ending in sound ends this far on, less the loud run
constexpr int MinRoomForClick = 200;  // between the last click and the train's end
constexpr int TailSearchGap = 80;     // a tail is searched this far after the last click
constexpr int MaxClickLength = 560;   // longer segments are searched as a tail
constexpr int QuietBeforeClick = 160; // the quiet measured before a click
constexpr int UnsettledReach = 800;   // a click this near the data's end leaves the train open
constexpr int MaxPulseSpacing = 1000; // a tail or a late click, after the click before
constexpr int TailQuietWindow = 200, MinDeepQuietBeforeTail = 80; // deep quiet before a tail
constexpr int SecondClickRoom = 700; // clicks this far apart have their second click searched
constexpr double CalibratedQuietLevel = 5.0;              // a pause's mean level at the quiet gain
constexpr double MaxQuietGainRatio = 50.0;                // of the strong gain
constexpr int SecondClickFrom = 280, SecondClickTo = 800; // after the main click
constexpr int SecondClickMargin = 8;                      // before the next main click
constexpr int TrainTail = 160;                            // the train's end after its last click
constexpr int LateClickTrain = 700;    // trains longer than this drop late clicks
constexpr int LateClickPeakReach = 80; // a late click's peak, from its start

// The click segments the scan searches for. A main click inside a train
// stands out of the quiet after the click before it; the one that may end a
// train (a tail) may start from louder sound, and must be shorter for its
// level. The second click (the make) is weak and is searched with the
// quiet gain.
constexpr TDigitDetector::TSoundShape MainClickShape{
    .Silence = 3,
    .Ceiling = 12,
    .Rise = 0.5f,
    .Fall = 0.25f,
    .Refine = true,
    .DeltaRatio = 500,
    .LevelPerSample = 0.1f,
    .DropPerSample = 0.1f,
    .MinLength = 40,
    .MinDelta = 10000,
};
constexpr TDigitDetector::TSoundShape TailClickShape{
    .Silence = 3,
    .Ceiling = 27,
    .Rise = 0.5f,
    .Fall = 0.25f,
    .Refine = true,
    .DeltaRatio = 500,
    .LevelPerSample = 0.05f,
    .DropPerSample = 0.02f,
    .MinLength = 40,
    .MinDelta = 10000,
};
constexpr TDigitDetector::TSoundShape SecondClickShape{
    .Silence = 10,
    .Ceiling = 100,
    .Rise = 0.1f,
    .Fall = 0.05f,
    .Refine = true,
    .DeltaRatio = 500,
    .LevelPerSample = 0.1f,
    .DropPerSample = 0.1f,
    .MinLength = 20,
    .MinDelta = 2000,
};

// ClassifyPulseTrain: spacings in samples, level ratios.
// A second click louder than the first by a ratio within a reach: the
// first was no main click.
constexpr double LouderSecondRatio = 1.1;
constexpr int LouderSecondReach = 250;
constexpr double AlikeSecondRatio = 1.2; // in trains of up to three clicks
constexpr int AlikeSecondReach = 280;
constexpr double MuchLouderSecondRatio = 1.3;
constexpr int MuchLouderSecondReach = 400;
constexpr double FarLouderSecondRatio = 2.0; // at any distance
constexpr double FadedLastClick = 1.7;       // a last click this much quieter is dropped
constexpr int MinPairSpacing = 300, MaxPairSpacing = 700; // a break and its make
constexpr int MinPeriod = 700, MaxPeriod = 1000;          // two breaks
constexpr int SeparateGap = 1200; // clicks further apart belong to different trains
constexpr int MinSecondAfterPair = 100;
constexpr double MinSteadyRatio = 0.9, MaxSteadyRatio = 1.1; // three pulses' periods
// The comb.
constexpr double StrengthPerDelta = 0.001, BaseStrength = 5;
constexpr double LoudnessPerLevel = 0.1, BaseLoudness = 10;
constexpr int CombMinPeriod = 700, CombMaxPeriod = 892, CombPeriodStep = 8;
constexpr int RefineBelow = 10, RefineAbove = 8, RefineStep = 2;
constexpr int SnapReach = 100;     // a click this near a comb tooth is on it
constexpr int MinSnappedTrain = 7; // clicks a train needs to be snapped
constexpr double SnapOffsetKeep = 0.2, SnapOffsetTake = 0.8;
constexpr int InterpolationGap = 600; // snapped clicks further apart interpolate those between
constexpr int PhasePeakReach = 100;   // a phase score's peak holds over this many phases
constexpr int PhasePeakSettle = 50;   // and is taken this many phases on
constexpr int MaxPhasePeaks = 4;
constexpr int MinClicksOnPhase = 2;
constexpr int MinPhaseSeparation = 240; // between the main and the second-click phase
constexpr int PhaseAsymmetry = 80;      // a second phase this much nearer before is the main
constexpr int CloserScoreNumerator = 2, CloserScoreDenominator = 3; // two thirds
constexpr int RunGapSlack = 150;   // a run's clicks are at most a period and this apart
constexpr double DoubtShare = 0.8; // of the main clicks without a searched second click
constexpr int EchoReach = 200;     // a last click of the other phase this near is dropped
constexpr double FadedEndClick = 1.4;
constexpr int MaxPulses = 10;

// What a pulse list from a scan can hold: positions within a buffer of at
// most 2^28 samples (9 hours), 16-bit swings, levels in percent of full scale
// (RMS, so at most about 142). A caller's list outside these is no train.
constexpr int MaxPulsePosition = 1 << 28;
constexpr int MaxPulseDelta = 65535;
constexpr float MaxPulseLevel = 1000;

bool IsPlausibleTrain(TPulse* const* Pulses, int Count) {
    for (int I = 0; I < Count; ++I) {
        const TPulse& X = *Pulses[I];
        auto InBuffer = [](int Position) { return 0 <= Position && Position <= MaxPulsePosition; };
        if (!InBuffer(X.Start) || !InBuffer(X.Peak) || !InBuffer(X.End) ||
            !(X.MinorPosition >= -2 && X.MinorPosition <= MaxPulsePosition) ||
            !(0 <= X.PeakDelta && X.PeakDelta <= MaxPulseDelta) ||
            !(0 <= X.MeanLevel && X.MeanLevel <= MaxPulseLevel))
            return false;
    }
    return true;
}

int CircularDistance(int Position, int Phase, int Period) {
    int Residue = Position % Period;
    // Positions before the buffer (a caller's own pulse list) wrap like
    // any other.
    if (Residue < 0)
        Residue += Period;
    int C = std::abs(Phase - Residue);
    if (Period - C < C)
        C = Period - C;
    return C;
}

// Comb weight of a click at circular distance C from a phase: 0..100, and
// 0 from CombReach + 1 on ((100 - 69)^4 < 10^6).
constexpr int CombReach = 68;
int CombWeight(int C) {
    int Near = std::max(0, 100 - C);
    return Near * Near * Near * Near / 1000000;
}

} // namespace

// Differences are taken in 64 bits: a caller may pass any two ints.
bool TDigitDetector::IsGranulityValid(short* /*Samples*/, int Value1, int Value2, int Span) {
    return std::abs(static_cast<std::int64_t>(Value1) - Value2) > MinGranularSwing && Span > 1;
}

bool TDigitDetector::IsVibration(short* /*Samples*/, int Value1, int Value2, int Span) {
    // Span 0 cannot come from two distinct extremes; refuse it rather than
    // divide by it.
    if (Span > MaxVibrationHalfSwing || Span == 0)
        return false;
    const std::int64_t Difference = std::abs(static_cast<std::int64_t>(Value1) - Value2);
    if (Difference <= MinVibrationSwing)
        return false;
    const std::int64_t Slope = Difference / Span;
    return MinVibrationSlope < Slope && Slope < MaxVibrationSlope;
}

// Tells a click from other sound: a delta peak above PeakDelta in
// [Begin, End), and a waveform whose slow half-swings last at least as long
// as its counted fast ones (vibration of 400 Hz and more, as a tone or a
// voice gives).
bool TDigitDetector::IsPulse(short* Samples, unsigned short* Deltas, int& PeakDelta, int& Begin,
                             int& End, int& PeakPosition, int Extra, bool FixedWindow,
                             bool SeekPeak) {
    ClampStretch(Begin, End, FAnalysedLength);
    if (SeekPeak) {
        if (End - Begin > MaxSeekStretch)
            return false;
        if (End - Begin > SeekWindow)
            Begin = End - SeekWindow;
    }
    if (FixedWindow) {
        End = Begin + TailClickWindow;
        Extra = 0;
    }
    if (!SeekPeak && !FixedWindow) {
        if (End - Begin > MaxClickStretch)
            return false;
        if (Extra > MaxExtra || Extra < MinExtra)
            Extra = DefaultExtra;
    }

    struct TExtreme {
        int Value;
        int Position;
    };
    TExtreme Swings[4];
    int SwingCount = 0;
    int Peak = PeakDelta;
    int FirstPeak = -1;
    int VibrationLength = 0, OtherLength = 0;
    bool PreviousWasVibration = false;
    bool Rising = true;
    // Reads stop at the end of the analysed data; with nothing left to read
    // there is no click.
    const int Stop = static_cast<int>(
        std::min<std::int64_t>(static_cast<std::int64_t>(End) + Extra, FAnalysedLength));
    if (Begin >= Stop) {
        PeakDelta = Peak;
        return false;
    }
    const int StartExtreme = std::min(Begin + ExtremeLead, Stop - 1);
    TExtreme Current{Samples[StartExtreme], StartExtreme};

    for (int K = Begin; K < Stop; ++K) {
        if (K < End) {
            if (SeekPeak && Deltas[K] > RivalPeakRatio * Peak &&
                K - FLastPeakPosition > MinPeakSpacing) {
                Peak = Deltas[K];
                FLastPeakPosition = K;
                VibrationLength = 0;
                OtherLength = 0;
                if (FirstPeak < 0)
                    FirstPeak = K;
            }
            if (Deltas[K] > Peak) {
                Peak = Deltas[K];
                FLastPeakPosition = K;
                if (FirstPeak < 0)
                    FirstPeak = K;
            }
        }

        const int S = Samples[K];
        if (Rising) {
            if (S >= Current.Value) {
                Current = {S, K};
            } else {
                Swings[SwingCount++] = Current;
                Rising = false;
                Current = {S, K};
            }
        } else {
            if (S <= Current.Value) {
                Current = {S, K};
            } else {
                Swings[SwingCount++] = Current;
                Rising = true;
                Current = {S, K};
            }
        }

        if (SwingCount >= 3) {
            TExtreme& E0 = Swings[0];
            TExtreme& E1 = Swings[1];
            TExtreme& E2 = Swings[2];
            if (IsGranulityValid(Samples, E1.Value, E2.Value, E2.Position - E1.Position)) {
                const int HalfSwing = E1.Position - E0.Position;
                if (IsVibration(Samples, E0.Value, E1.Value, HalfSwing)) {
                    if (PreviousWasVibration)
                        VibrationLength += HalfSwing;
                    PreviousWasVibration = true;
                } else {
                    if (HalfSwing > SlowHalfSwing)
                        OtherLength += HalfSwing;
                    PreviousWasVibration = false;
                }
                if (SeekPeak && End - K > VibrationReach) {
                    VibrationLength = 0;
                    PreviousWasVibration = false;
                }
                for (int X = 1; X < SwingCount; ++X)
                    Swings[X - 1] = Swings[X];
                --SwingCount;
            } else if (SwingCount == 4) {
                const TExtreme& E3 = Swings[3];
                if ((!Rising && E3.Value >= E1.Value) || (Rising && E3.Value <= E1.Value))
                    E1 = E3;
                SwingCount = 2;
            }
        }
    }

    PeakDelta = Peak;
    if (FirstPeak >= 0 && OtherLength >= VibrationLength) {
        if (SeekPeak)
            PeakPosition = FLastPeakPosition;
        return true;
    }
    return false;
}

namespace {

// Mean of the level at Peak and of every level in [From, To) above it.
float MeanAboveLevel(const float* Levels, int Peak, int From, int To) {
    double Sum = Levels[Peak];
    int Count = 1;
    for (int K = From; K < To; ++K)
        if (Levels[K] > Levels[Peak]) {
            Sum += Levels[K];
            ++Count;
        }
    return static_cast<float>(Sum / Count);
}

// Mean of the quiet levels among Count positions walking back from From,
// or Fallback when MinQuietSamples or fewer (counting from one) were quiet.
double QuietMeanBefore(const float* Levels, int From, int Count, double Fallback) {
    double Sum = 0;
    int Quiet = 1;
    for (int K = From; K > From - Count && K >= 0; --K)
        if (Levels[K] < QuietLevel) {
            Sum += Levels[K];
            ++Quiet;
        }
    return Quiet > MinQuietSamples ? Sum / Quiet : Fallback;
}

} // namespace

// ============================================================================
// Pulse scan
// ============================================================================

// One ScanPulses: its arguments, and the state its stages hand on. P, S, E
// and V are the click at hand (peak, start, end, swing), Q where the next
// search starts (the onset after the click, or -1).
class TDigitDetector::TPulseScan {
public:
    TPulseScan(TDigitDetector& Detector, short* Samples, unsigned short* Deltas, float* Levels,
               int& Begin, int& End, int MinPeakDelta, int FirstPeakDelta, int MaxGap,
               TPulse** Pulses, int& PulseCount)
        : D(Detector), Samples(Samples), Deltas(Deltas), Levels(Levels), Begin(Begin), End(End),
          MinPeakDelta(MinPeakDelta), FirstPeakDelta(FirstPeakDelta), MaxGap(MaxGap),
          Pulses(Pulses), PulseCount(PulseCount), G(Detector.FStrongGain), Limit(End),
          DataEnd(std::min(Detector.FAnalysedLength, Limit)), Q(Begin) {}

    bool Run();

private:
    enum class TOutcome { Found, None, Unsettled };
    enum class TSpacing { Kept, EndsTrain, Unsettled };

    TOutcome FindFirstMainClick();
    bool EndsLongSound() const;
    bool FindTrainEnd();
    bool SearchNextClick();
    bool IsQuietAroundClick(bool Found, float& Mean);
    TSpacing CheckSpacing();
    void AddPulse(float Mean);
    void FindLastSecondClick();
    void DropLateClicks();
    bool IsQuiet(int K) const { return Levels[K] < QuietLevel; }

    TDigitDetector& D;
    short* const Samples;
    unsigned short* const Deltas;
    float* const Levels;
    int& Begin;
    int& End;
    const int MinPeakDelta, FirstPeakDelta, MaxGap;
    TPulse** const Pulses;
    int& PulseCount;
    const double G;
    const int Limit;
    const int DataEnd;
    int Q;
    bool Tail = false;
    int P = -1, S = 0, E = 0, V = 0;
    int LastPeak = 0;
    int Saved = 0;
};

bool TDigitDetector::TPulseScan::Run() {
    switch (FindFirstMainClick()) {
    case TOutcome::None:
        PulseCount = 0;
        return true;
    case TOutcome::Unsettled:
        PulseCount = 0;
        Begin = P - RestartLeadIn;
        return false;
    case TOutcome::Found:
        break;
    }
    PulseCount = 0;
    AddPulse(MeanAboveLevel(Levels, P, S, E));
    LastPeak = P;
    Begin = P;
    if (!FindTrainEnd())
        return false;
    Saved = Q;

    while (PulseCount < PulseListSize) {
        TPulse* Last = Pulses[PulseCount - 1];
        if (End - Last->End < MinRoomForClick)
            break;
        if (Q == -1) {
            if (Tail)
                break;
            Q = Last->End + TailSearchGap;
            Tail = true;
        }
        if (Q - LastPeak > MaxGap) {
            if (Tail)
                break;
            Q = Last->End + TailSearchGap;
            Tail = true;
        }

        const bool Found = SearchNextClick();
        float Mean = 0;
        if (!IsQuietAroundClick(Found, Mean))
            continue;
        Saved = Q;
        AddPulse(Mean);
        const TSpacing Spacing = CheckSpacing();
        if (Spacing == TSpacing::Unsettled)
            return false;
        if (Spacing == TSpacing::EndsTrain)
            break;
        LastPeak = P;
    }

    FindLastSecondClick();
    DropLateClicks();
    return true;
}

// The first strong swing with quiet after it that is a click. P is -1 when
// the stretch holds no such swing.
TDigitDetector::TPulseScan::TOutcome TDigitDetector::TPulseScan::FindFirstMainClick() {
    for (;;) {
        P = -1;
        int M = -1;
        int N = 0;
        V = static_cast<int>(FirstPeakDelta / G);
        double QuietSum = 0;
        int QuietCount = 0;
        int K;
        for (K = Q; K < End; ++K) {
            int Threshold = P < 0 ? V : V * ThresholdDecay / ((K - P) + ThresholdDecay);
            if (Deltas[K] > Threshold && Levels[K] > ClickLevel / G) {
                V = Deltas[K];
                if (N < QuietAfterClick) {
                    P = K;
                    M = -1;
                    N = 0;
                    QuietSum = 0;
                    QuietCount = 0;
                }
            }
            if (P > 0) {
                if (K - P < ClickQuietReach) {
                    if (Levels[K] < QuietLevel) {
                        ++N;
                        if (K - P > QuietMeasureFrom) {
                            QuietSum += Levels[K];
                            ++QuietCount;
                        }
                    }
                    if (N > QuietAfterClick && M < 0)
                        M = K;
                    if (M >= 0 && K - P > QuietMeasureTo)
                        break;
                } else if (N < QuietAfterClick) {
                    P = -1;
                    M = -1;
                    V = static_cast<int>(FirstPeakDelta / G);
                }
            }
        }
        if (P < 0)
            return TOutcome::None;
        if (N < QuietAfterClick)
            return TOutcome::Unsettled;
        if (M < 0)
            M = K;
        Q = M;
        if (QuietCount < MinQuietSamples || QuietSum / QuietCount > QuietUnderClick * Levels[P])
            continue;
        S = std::max(std::min(M - ClickStartBefore, P - ClickStartBeforePeak), Begin);
        E = M - QuietAfterClick;
        if (EndsLongSound())
            continue;
        V = static_cast<int>(FirstPeakDelta / G);
        if (D.IsPulse(Samples, Deltas, V, S, E, P, N, false, true))
            return TOutcome::Found;
    }
}

// Whether the click ending at E ends long sound, or sound that swells in
// its middle as a word does.
bool TDigitDetector::TPulseScan::EndsLongSound() const {
    int Loud = 0;
    for (int X = E; X >= 0 && Loud <= MaxSoundBefore && Levels[X] > DeepQuietLevel; --X)
        ++Loud;
    if (Loud > MaxSoundBefore)
        return true;
    if (Loud > LongSoundBefore) {
        double Thirds[3] = {0, 0, 0};
        for (int X = 0; X < Loud; ++X)
            Thirds[3 * X / Loud] += Levels[E - X];
        if (Thirds[1] > Thirds[0] && Thirds[1] > Thirds[2])
            return true;
    }
    return false;
}

// Slides a window from the first click until it turns all quiet or mostly
// loud and sets End before it; false when the data ends first.
bool TDigitDetector::TPulseScan::FindTrainEnd() {
    if (P + TrainEndWindow > End)
        return false;
    int QuietInWindow = 0, LoudRun = 0;
    for (int K = P; K < P + TrainEndWindow; ++K) {
        if (IsQuiet(K)) {
            ++QuietInWindow;
            LoudRun = 0;
        } else {
            ++LoudRun;
        }
    }
    int K = P;
    while (QuietInWindow > MinQuietInWindow && LoudRun < MaxLoudRun &&
           QuietInWindow < TrainEndWindow && K + TrainEndWindow + 1 < Limit) {
        if (IsQuiet(K))
            --QuietInWindow;
        if (IsQuiet(K + TrainEndWindow + 1)) {
            ++QuietInWindow;
            LoudRun = 0;
        } else {
            ++LoudRun;
        }
        ++K;
    }
    if (LoudRun > MaxLoudRun) {
        End = K + LoudEndReach - LoudRun;
    } else if (K + TrainEndWindow + 1 < Limit) {
        End = K + TrainEndWindow;
    } else {
        Begin = P - RestartLeadIn;
        return false;
    }
    return true;
}

// The next click-shaped segment from Q: a main click, or a tail once the
// scan has gone further than MaxGap from the last click.
bool TDigitDetector::TPulseScan::SearchNextClick() {
    V = MinPeakDelta;
    S = Q;
    E = End;
    const float Gain = static_cast<float>(G);
    if (Tail)
        return D.FindSoundSignal(S, E, P, Q, Levels, Deltas, Gain, TailClickShape);
    bool Found = D.FindSoundSignal(S, E, P, Q, Levels, Deltas, Gain, MainClickShape);
    if (P - LastPeak > MaxGap) {
        Tail = true;
        S = Saved;
        E = End;
        Found = D.FindSoundSignal(S, E, P, Q, Levels, Deltas, Gain, TailClickShape);
    }
    return Found;
}

// Whether the segment found is a click, loud enough, with quiet before it
// and (inside the train) after it; Mean is its level.
bool TDigitDetector::TPulseScan::IsQuietAroundClick(bool Found, float& Mean) {
    bool Accepted = false;
    if (Found) {
        if (E == -1 || E - S > MaxClickLength) {
            Tail = true;
            E = End;
        }
        int Gap = (Q != -1 ? Q : End) - E;
        Accepted = D.IsPulse(Samples, Deltas, V, S, E, P, Gap, Tail, false);
    }
    Mean = MeanAboveLevel(Levels, P, S, std::min(E, DataEnd));
    if (Mean < ClickLevel / G)
        Accepted = false;

    double After = 0;
    if (Accepted && !Tail) {
        double Sum = 0;
        int Quiet = 1;
        for (int X = P + QuietMeasureFrom; X < std::min(P + QuietMeasureTo, End); ++X)
            if (IsQuiet(X)) {
                Sum += Levels[X];
                ++Quiet;
            }
        After = Quiet > MinQuietSamples ? Sum / Quiet : Mean;
    }
    double Before = Accepted ? QuietMeanBefore(Levels, S, QuietBeforeClick, Mean) : 0;
    if ((QuietUnderClick * Mean < After && QuietUnderClick * Mean < Before) ||
        (Tail && QuietUnderClick * Mean < Before))
        Accepted = false;
    return Accepted;
}

void TDigitDetector::TPulseScan::AddPulse(float Mean) {
    TPulse* New = Pulses[PulseCount];
    *New = TPulse{};
    New->Start = S;
    New->Peak = P;
    New->End = E;
    New->MinorPosition = -2;
    New->PeakDelta = V;
    New->MeanLevel = Mean;
    ++PulseCount;
}

// The click just added against the one before: a train left open at the
// data's end, a tail too far or not after deep quiet, or a second click
// missing between far clicks (EndsTrain, the click dropped); where
// the clicks are far apart the pause calibrates the quiet gain and the
// second click is searched.
TDigitDetector::TPulseScan::TSpacing TDigitDetector::TPulseScan::CheckSpacing() {
    TPulse* Prev = Pulses[PulseCount - 2];
    if (P + UnsettledReach > Limit && P - Prev->Peak < MaxPulseSpacing)
        return TSpacing::Unsettled;
    if (Tail) {
        if (P - Prev->Peak > MaxPulseSpacing) {
            --PulseCount;
            return TSpacing::EndsTrain;
        }
        int DeepQuiet = 0;
        for (int X = S; X > S - TailQuietWindow && X >= 0; --X)
            if (Levels[X] < DeepQuietLevel)
                ++DeepQuiet;
        if (DeepQuiet < MinDeepQuietBeforeTail) {
            --PulseCount;
            return TSpacing::EndsTrain;
        }
    }
    if (P - Prev->Peak > SecondClickRoom) {
        double Sum = 1.0;
        int Quiet = 1;
        for (int X = Prev->End + TailSearchGap; X < S; ++X)
            if (Levels[X] < DeepQuietLevel) {
                Sum += Levels[X];
                ++Quiet;
            }
        D.FQuietGain = std::min(CalibratedQuietLevel / (Sum / Quiet), MaxQuietGainRatio) * G;
        D.FCalibrationCount += 1;
        int From = Prev->Peak + SecondClickFrom, To = S - SecondClickMargin, Onset;
        if (!D.FindSoundSignal(From, To, Prev->MinorPosition, Onset, Levels, Deltas,
                               static_cast<float>(D.FQuietGain), SecondClickShape)) {
            Prev->MinorPosition = -1;
            --PulseCount;
            End = Prev->End;
            return TSpacing::EndsTrain;
        }
    }
    return TSpacing::Kept;
}

void TDigitDetector::TPulseScan::FindLastSecondClick() {
    TPulse* Last = Pulses[PulseCount - 1];
    int From = Last->Peak + SecondClickFrom;
    int To = std::min(Last->Peak + SecondClickTo, D.FAnalysedLength), Onset;
    if (!D.FindSoundSignal(From, To, Last->MinorPosition, Onset, Levels, Deltas,
                           static_cast<float>(D.FQuietGain), SecondClickShape))
        Last->MinorPosition = -1;
}

// Drops the last clicks of a long train while they lie more than
// MaxPulseSpacing after the one before, each timed by its largest swing
// near its start first.
void TDigitDetector::TPulseScan::DropLateClicks() {
    TPulse* Last = Pulses[PulseCount - 1];
    End = Last->End + TrainTail;
    while (PulseCount > 1 && Last->Peak - Pulses[0]->Peak > LateClickTrain) {
        int BestDelta = 0, BestPosition = -1;
        for (int X = Last->Start; X < Last->Start + LateClickPeakReach && X < D.FAnalysedLength;
             ++X)
            if (Deltas[X] > BestDelta) {
                BestDelta = Deltas[X];
                BestPosition = X;
            }
        // With no swing at all near the start the peak stays.
        if (BestPosition >= 0) {
            Last->Peak = BestPosition;
            Last->PeakDelta = BestDelta;
        }
        TPulse* Prev = Pulses[PulseCount - 2];
        if (Last->Peak - Prev->Peak < MaxPulseSpacing)
            return;
        End = Prev->End + TrainTail;
        --PulseCount;
        Last = Prev;
    }
}

// Finds one pulse train in [Begin, End) and fills Pulses and PulseCount
// (see the top of this file). False when the train is unsettled: Begin is
// where to read again once more data has come.
bool TDigitDetector::ScanPulses(short* Samples, unsigned short* Deltas, float* Levels, int& Begin,
                                int& End, int MinPeakDelta, int FirstPeakDelta, int MaxGap,
                                TPulse** Pulses, int& PulseCount) {
    ClampStretch(Begin, End, FAnalysedLength);
    TPulseScan Scan(*this, Samples, Deltas, Levels, Begin, End, MinPeakDelta, FirstPeakDelta,
                    MaxGap, Pulses, PulseCount);
    return Scan.Run();
}

// ============================================================================
// Pulse digit decision
// ============================================================================

// Turns the next pulse train of [Begin, End) into a digit.
bool TDigitDetector::DetectPulseDigit(int& Begin, int& End, char& Digit, bool& DoubtSinglePulse,
                                      int& Period, int& PairSpacing, int& PulseCount,
                                      short* Samples, unsigned short* Deltas, float* Levels,
                                      TPulse** Pulses, float* PhaseScores) {
    if (!ScanPulses(Samples, Deltas, Levels, Begin, End, MinClickDelta, FirstClickDelta,
                    MaxClickGap, Pulses, PulseCount)) {
        Digit = '+';
        return false;
    }
    return ClassifyPulseTrain(Begin, End, Digit, DoubtSinglePulse, Period, PairSpacing, PulseCount,
                              Pulses, PhaseScores);
}

namespace {

// The results ClassifyPulseTrain hands back, as its stages write them.
struct TTrainVerdict {
    int& Begin;
    int& End;
    char& Digit;
    bool& DoubtSinglePulse;
    int& Period;
    int& PairSpacing;
};

// A second click far louder than the first, soon after it: the first was no
// main click.
bool SecondClickOvershadows(TPulse* const* Pulses, int Count) {
    const float M0 = Pulses[0]->MeanLevel, M1 = Pulses[1]->MeanLevel;
    const int D01 = Pulses[1]->Peak - Pulses[0]->Peak;
    return (M0 * LouderSecondRatio < M1 && D01 < LouderSecondReach) ||
           (Count < 4 && M1 * AlikeSecondRatio > M0 && D01 < AlikeSecondReach) ||
           (M0 * MuchLouderSecondRatio < M1 && D01 < MuchLouderSecondReach) ||
           M0 * FarLouderSecondRatio < M1;
}

// Trains of up to three clicks, and any train that spans a break and its
// make only, by fixed rules on spacing; false for a train the comb decides.
bool DecideShortTrain(TPulse* const* Pulses, int Count, TTrainVerdict& Out) {
    auto Pulse = [Pulses](int I) -> TPulse& { return *Pulses[I]; };
    if (Count == 0) {
        Out.Digit = ' ';
        return true;
    }
    TPulse& P0 = Pulse(0);
    if (Count == 1) {
        if (P0.MinorPosition > 0 && P0.MinorPosition - P0.Peak < SecondClickRoom)
            Out.Digit = Out.DoubtSinglePulse ? '!' : '1';
        else
            Out.Digit = '-';
        return true;
    }
    const int D01 = Pulse(1).Peak - P0.Peak;
    const int SpanAll = Pulse(Count - 1).Peak - P0.Peak;
    if (MinPairSpacing < SpanAll && SpanAll < MaxPairSpacing) {
        Out.Digit = '1';
        Out.PairSpacing = D01;
        Out.Period = 0;
        return true;
    }
    if (Count == 2) {
        if (MinPeriod <= D01 && D01 < MaxPeriod) {
            Out.Digit = '2';
            Out.Period = D01;
        } else {
            Out.Digit = '-';
            Out.End = P0.End;
        }
        return true;
    }
    if (Count != 3)
        return false;
    const int D12 = Pulse(2).Peak - Pulse(1).Peak;
    const int D02 = Pulse(2).Peak - P0.Peak;
    auto Set = [&](char C, int Pair, int Per) {
        Out.Digit = C;
        Out.PairSpacing = Pair;
        Out.Period = Per;
    };
    auto IsPeriod = [](int D) { return MinPeriod < D && D < MaxPeriod; };
    auto IsPair = [](int D) { return MinPairSpacing < D && D < MaxPairSpacing; };
    if (IsPeriod(D02) && D01 > MinPairSpacing && D12 > MinSecondAfterPair)
        Set('2', D01, D02);
    else if (D01 > SeparateGap && IsPair(D12))
        Set('1', D12, 0);
    else if (IsPeriod(D12) && IsPair(D01))
        Set('2', D01, D12);
    else if (IsPeriod(D01) && IsPair(D12))
        Set('2', D12, D01);
    else if (IsPeriod(D12) && D01 > SeparateGap)
        Set('2', 0, D12);
    else if (IsPeriod(D01) && IsPeriod(D12)) {
        double Ratio = static_cast<double>(D01) / D12;
        if (MinSteadyRatio <= Ratio && Ratio <= MaxSteadyRatio) {
            Set('3', 0, D02);
        } else {
            Out.Digit = '-';
            Out.End = P0.End;
        }
    } else if (D02 < MaxPairSpacing)
        Set('1', D02, 0);
    else if (D01 < MaxPairSpacing && D12 < MinPairSpacing)
        Set('1', D01, 0);
    else {
        Out.Digit = '-';
        Out.End = P0.End;
    }
    return true;
}

// Scores of every phase of a period at once. A click adds its term only to
// the phases within CombReach of it (the weight is 0 beyond), and each
// phase's sum takes the clicks in list order, as a phase-by-phase scan of
// all clicks would: the sums are the same to the last bit.
//
// A phase D samples from a click's residue lies at circular distance |D|
// from it (the period is far longer than twice the reach), so the weights
// come from a table, and each click's two factors of the term are formed
// once. A click's term is (strength * weight) * loudness.
class TPhaseComb {
public:
    TPhaseComb(TPulse* const* Pulses, int Count) : Pulses(Pulses), Count(Count) {
        for (int D = -CombReach; D <= CombReach; ++D)
            Weights[D + CombReach] = CombWeight(std::abs(D));
    }

    // Scores every phase of Period, by the clicks' peaks or grid positions.
    void Score(int Period, bool OnGrid) {
        std::fill(Sums, Sums + Period, 0.0);
        for (int I = 0; I < Count; ++I) {
            const TPulse& X = *Pulses[I];
            const double Strength = X.PeakDelta * StrengthPerDelta + BaseStrength;
            const double Loudness = LoudnessPerLevel * X.MeanLevel + BaseLoudness;
            const int Position = OnGrid ? X.GridPosition : X.Peak;
            int Residue = Position % Period;
            if (Residue < 0)
                Residue += Period;
            for (int D = -CombReach; D <= CombReach; ++D) {
                int Phase = Residue + D;
                if (Phase < 0)
                    Phase += Period;
                else if (Phase >= Period)
                    Phase -= Period;
                const int W = Weights[D + CombReach];
                if (W > 0)
                    Sums[Phase] += Strength * W * Loudness;
            }
        }
    }

    // The best phase's score, truncated, and the phase if asked.
    int Best(int Period, bool OnGrid, int* BestPhase) {
        Score(Period, OnGrid);
        int Max = 0, Phase = 0;
        for (int T = 0; T < Period; ++T) {
            double S = Sums[T];
            if (S > Max) {
                Max = static_cast<int>(S);
                Phase = T;
            }
        }
        if (BestPhase)
            *BestPhase = Phase;
        return Max;
    }

    double Sum(int Phase) const { return Sums[Phase]; }

private:
    TPulse* const* const Pulses;
    const int Count;
    double Sums[TDigitDetector::PhaseScoreSize];
    int Weights[2 * CombReach + 1];
};

// The period of the best comb over the clicks' peaks.
int CoarsePeriod(TPhaseComb& Comb) {
    int Period = CombMinPeriod;
    int Best = 0;
    for (int Per = CombMinPeriod; Per <= CombMaxPeriod; Per += CombPeriodStep) {
        int S = Comb.Best(Per, false, nullptr);
        if (S > Best) {
            Best = S;
            Period = Per;
        }
    }
    return Period;
}

// Gives every click its grid position: in trains of MinSnappedTrain clicks
// or more, those near a tooth of the comb (Phase, Period) snap to it,
// following the drift of the teeth already met, and the clicks between two
// snapped ones far apart are placed in proportion between them.
void SnapToGrid(TPulse* const* Pulses, int Count, int Phase, int Period) {
    auto Pulse = [Pulses](int I) -> TPulse& { return *Pulses[I]; };
    int Offset = 0, On = 0, Previous = -1, LastDistance = 0;
    bool FirstInterpolation = true;
    for (int I = 0; I < Count; ++I) {
        TPulse& X = Pulse(I);
        X.GridPosition = X.Peak;
        const int C = CircularDistance(X.Peak, Phase, Period);
        const int Shifted = CircularDistance(X.Peak + Offset, Phase, Period);
        if (!(Shifted < SnapReach && Count >= MinSnappedTrain))
            continue;
        ++On;
        X.GridPosition = (X.Peak - C) % Period == Phase ? X.Peak - C : X.Peak + C;
        Offset =
            static_cast<int>(Offset * SnapOffsetKeep + (X.GridPosition - X.Peak) * SnapOffsetTake);
        if (On > 1) {
            TPulse& Prev = Pulse(Previous);
            if (X.GridPosition - Prev.GridPosition > InterpolationGap) {
                const int From = FirstInterpolation ? 0 : Previous + 1;
                FirstInterpolation = false;
                const std::int64_t GridSpan = X.GridPosition - Prev.GridPosition;
                const std::int64_t PeakSpan = X.Peak - Prev.Peak;
                const int PrevGrid = Prev.GridPosition, PrevPeak = Prev.Peak;
                // Two clicks at one peak (only in a caller's own list)
                // give no scale to interpolate by.
                for (int Kx = From; Kx < Count && PeakSpan != 0; ++Kx)
                    Pulse(Kx).GridPosition = static_cast<int>(
                        PrevGrid + (Pulse(Kx).Peak - PrevPeak) * GridSpan / PeakSpan);
            } else {
                // Two clicks near one grid point: the farther one goes back.
                if (LastDistance > C)
                    Prev.GridPosition = Prev.Peak;
                else
                    X.GridPosition = X.Peak;
                --On;
            }
        }
        LastDistance = C;
        Previous = I;
    }
}

// The best period near Period over the grid positions, or Period when no
// comb scores.
int RefinePeriod(TPhaseComb& Comb, int Period) {
    int Best = 0, Refined = Period;
    for (int Per = Period - RefineBelow; Per <= Period + RefineAbove; Per += RefineStep) {
        int S = Comb.Best(Per, true, nullptr);
        if (S > Best) {
            Best = S;
            Refined = Per;
        }
    }
    return Best > 0 ? Refined : Period;
}

struct TPhasePeak {
    int Score = 0;
    int Phase = 0;
    int Count = 0;
};

// The peaks of the phase scores, strongest first: a running maximum over
// PhasePeakReach phases is a peak once PhasePeakSettle phases have passed
// it. The scores of the first PhasePeakReach phases are repeated after the
// period, so that a peak across the wrap is seen whole. Returns how many of
// Table hold a peak.
int FindPhasePeaks(float* PhaseScores, int Period, TPhasePeak* Table) {
    int N = 0;
    int Max = 0, Mp = 0;
    for (int Tx = 0; Tx < PhasePeakReach; ++Tx) {
        PhaseScores[Period + Tx] = PhaseScores[Tx];
        if (PhaseScores[Tx] > Max) {
            Max = static_cast<int>(PhaseScores[Tx]);
            Mp = Tx;
        }
    }
    for (int Tx = PhasePeakReach; Tx <= Period + PhasePeakReach - 1; ++Tx) {
        if (Tx - Mp == PhasePeakSettle) {
            for (int E = 0; E < MaxPhasePeaks; ++E)
                if (Table[E].Score < Max) {
                    for (int Down = MaxPhasePeaks - 1; Down > E; --Down)
                        Table[Down] = Table[Down - 1];
                    Table[E] = TPhasePeak{Max, Mp, 0};
                    ++N;
                    break;
                }
        }
        if (PhaseScores[Tx] > Max) {
            Max = static_cast<int>(PhaseScores[Tx]);
            Mp = Tx;
        }
        if (Tx - Mp == PhasePeakReach) {
            Max = 0;
            for (int Back = Tx - PhasePeakReach + 1; Back <= Tx - 1; ++Back)
                if (PhaseScores[Back] > Max) {
                    Max = static_cast<int>(PhaseScores[Back]);
                    Mp = Back;
                }
        }
    }
    return std::min(N, MaxPhasePeaks);
}

// Counts the clicks on each peak's phase (a click counts for the first
// peak near it) and drops the peaks with fewer than MinClicksOnPhase.
int KeepPopulatedPeaks(TPulse* const* Pulses, int Count, int Period, TPhasePeak* Table, int N) {
    for (int E = 0; E < MaxPhasePeaks; ++E)
        Table[E].Phase %= Period;
    for (int I = 0; I < Count; ++I) {
        const int X = Pulses[I]->GridPosition % Period;
        for (int E = 0; E < MaxPhasePeaks; ++E)
            if (CircularDistance(X, Table[E].Phase, Period) < SnapReach) {
                ++Table[E].Count;
                break;
            }
    }
    for (int E = 0; E < N;) {
        if (Table[E].Count < MinClicksOnPhase) {
            for (int Up = E; Up < MaxPhasePeaks - 1; ++Up)
                Table[Up] = Table[Up + 1];
            Table[MaxPhasePeaks - 1] = TPhasePeak{};
            --N;
        } else {
            ++E;
        }
    }
    return N;
}

// Makes Table[0] the main clicks' phase and Table[1] the second clicks'
// (the third peak replaces the second when the second lies too near the
// first, or the third is nearer for its score); N becomes 1 when the
// second phase lies too near before the main one. Returns the distance
// from the main phase on to the second.
int ChoosePhases(TPhasePeak* Table, int& N, int Period) {
    int G1 = (Table[1].Phase - Table[0].Phase + Period) % Period;
    int H1 = Period - G1;
    const int D1 = std::min(G1, H1);
    const int G2 = (Table[2].Phase - Table[0].Phase + Period) % Period;
    const int H2 = Period - G2;
    const int D2 = std::min(G2, H2);
    const bool SecondPhaseCloser =
        Table[2].Score != 0 &&
        static_cast<std::int64_t>(D1) * Table[1].Score / Table[2].Score < D2 &&
        Table[1].Score * CloserScoreNumerator / CloserScoreDenominator < Table[2].Score;
    if (N > 2 && (D1 < MinPhaseSeparation || SecondPhaseCloser)) {
        Table[1].Phase = Table[2].Phase;
        Table[1].Score = Table[2].Score;
        G1 = G2;
        H1 = H2;
    }
    // A second phase well before the main one (nearer behind it than ahead),
    // scoring over half the main one's, is the main clicks'.
    if (H1 - PhaseAsymmetry > G1 && 2 * Table[1].Score > Table[0].Score) {
        std::swap(Table[0].Phase, Table[1].Phase);
        G1 = (Table[1].Phase - Table[0].Phase + Period) % Period;
        H1 = Period - G1;
    }
    if (H1 < MinPhaseSeparation)
        N = 1;
    return G1;
}

void MarkPhases(TPulse* const* Pulses, int Count, const TPhasePeak* Table, int N, int Period) {
    for (int I = 0; I < Count; ++I) {
        TPulse& X = *Pulses[I];
        const int Phase = X.GridPosition % Period;
        if (CircularDistance(Phase, Table[0].Phase, Period) < SnapReach) {
            X.OnPrimary = true;
            X.OffGrid = false;
        } else {
            X.OnPrimary = false;
            X.OffGrid = !(N > 1 && CircularDistance(Phase, Table[1].Phase, Period) < SnapReach);
        }
    }
}

// The first regular run of clicks on the grid: First and Last, Length
// clicks, and whether a gap stopped it before the train's end.
struct TClickRun {
    int First = -1, Last = -1, Length = 0;
    bool Stopped = false;
};

TClickRun FindRegularRun(TPulse* const* Pulses, int Count, int Period) {
    TClickRun Run;
    bool HaveLastPos = false;
    int LastPos = 0;
    for (int I = 0; I < Count && !Run.Stopped; ++I) {
        const TPulse& X = *Pulses[I];
        if (X.OffGrid)
            continue;
        if (Run.First < 0)
            Run.First = I;
        if (HaveLastPos && X.GridPosition - LastPos > Period + RunGapSlack) {
            if (Run.Length > 1) {
                Run.Stopped = true;
            } else {
                Run.First = I;
                Run.Length = 0;
            }
        }
        LastPos = X.GridPosition;
        HaveLastPos = true;
        ++Run.Length;
        Run.Last = I;
    }
    return Run;
}

// Doubt of single pulses from a train of more than two main clicks: most
// of them had the next click too soon for a second click to be searched.
void JudgeSinglePulseDoubt(TPulse* const* Pulses, const TClickRun& Run, bool& DoubtSinglePulse) {
    int OnPrimaryCount = 0, WithoutSecond = 0;
    for (int I = Run.First; I < Run.Last; ++I)
        if (Pulses[I]->OnPrimary) {
            ++OnPrimaryCount;
            if (Pulses[I]->MinorPosition == -2)
                ++WithoutSecond;
        }
    if (OnPrimaryCount > 2)
        DoubtSinglePulse = WithoutSecond >= DoubtShare * OnPrimaryCount;
}

// Drops a last click that echoes the other phase's click just before it, or
// that fades out of a train without second clicks, and starts the run on a
// main click.
void TrimRun(TPulse* const* Pulses, int Count, bool DoubtSinglePulse, TClickRun& Run) {
    auto Pulse = [Pulses](int I) -> TPulse& { return *Pulses[I]; };
    if (Run.Length > 2) {
        int Earliest = -1;
        for (int J = Run.Last - 1;
             J >= Run.First && !Pulse(J).OffGrid && Pulse(J).OnPrimary != Pulse(Run.Last).OnPrimary;
             --J)
            Earliest = J;
        if (Earliest >= 0 && Pulse(Run.Last).Peak - Pulse(Earliest).Peak < EchoReach) {
            --Run.Last;
            --Run.Length;
            Run.Stopped = true;
        }
    }
    if (Run.Last == Count - 1 && Run.Last >= 1 && DoubtSinglePulse &&
        !Pulse(Run.Last - 1).OffGrid &&
        Pulse(Run.Last).MeanLevel * FadedEndClick < Pulse(Run.Last - 1).MeanLevel) {
        --Run.Last;
        --Run.Length;
        Run.Stopped = true;
    }
    while (Run.Length > 2 && Run.First < Run.Last && !Pulse(Run.First).OnPrimary) {
        ++Run.First;
        --Run.Length;
    }
}

// Pulses along the run: a change of phase and back is one pulse (a main
// click and its second click), and so is a click of the same phase about a
// period after the one before. At most MaxPulses.
int CountPulses(TPulse* const* Pulses, const TClickRun& Run, int Period) {
    int Pulses10 = 1;
    bool Paired = false;
    bool Phase = Pulses[Run.First]->OnPrimary;
    int PreviousGrid = Pulses[Run.First]->GridPosition;
    for (int I = Run.First + 1; I <= Run.Last; ++I) {
        const TPulse& X = *Pulses[I];
        if (X.OffGrid)
            continue;
        if (X.OnPrimary != Phase) {
            if (Paired) {
                ++Pulses10;
                Paired = false;
            } else {
                Paired = true;
            }
            Phase = X.OnPrimary;
        } else if (X.GridPosition - PreviousGrid > Period - RunGapSlack) {
            ++Pulses10;
        }
        PreviousGrid = X.GridPosition;
    }
    return std::min(Pulses10, MaxPulses);
}

// Trains of four clicks or more: the comb, the phases, the run and its
// count.
void DecideByComb(TPulse* const* Pulses, int Count, float* PhaseScores, TTrainVerdict& Out) {
    TPhaseComb Comb(Pulses, Count);
    int Period = CoarsePeriod(Comb);
    int Phase = 0;
    Comb.Best(Period, false, &Phase);
    SnapToGrid(Pulses, Count, Phase, Period);
    Period = RefinePeriod(Comb, Period);
    Comb.Score(Period, true);
    for (int Tx = 0; Tx < Period; ++Tx)
        PhaseScores[Tx] = static_cast<float>(Comb.Sum(Tx));

    TPhasePeak Table[MaxPhasePeaks];
    int N = FindPhasePeaks(PhaseScores, Period, Table);
    N = KeepPopulatedPeaks(Pulses, Count, Period, Table, N);
    const int PairSpacing = ChoosePhases(Table, N, Period);
    MarkPhases(Pulses, Count, Table, N, Period);

    TClickRun Run = FindRegularRun(Pulses, Count, Period);
    // No click on any phase of the grid: nothing to count.
    if (Run.First < 0) {
        Out.Digit = '-';
        return;
    }
    JudgeSinglePulseDoubt(Pulses, Run, Out.DoubtSinglePulse);
    TrimRun(Pulses, Count, Out.DoubtSinglePulse, Run);

    Out.Begin = Pulses[Run.First]->Peak;
    if (Run.Stopped)
        Out.End = Pulses[Run.Last]->End;
    // A run trimmed to a single click (or none) counts nothing.
    if (Run.Length <= 1) {
        Out.Digit = '-';
        return;
    }
    const int Pulses10 = CountPulses(Pulses, Run, Period);
    Out.Digit = static_cast<char>('0' + Pulses10 % 10);
    Out.PairSpacing = PairSpacing;
    Out.Period = Period;
}

} // namespace

// The decision on a pulse list (see the top of this file).
bool TDigitDetector::ClassifyPulseTrain(int& Begin, int& End, char& Digit, bool& DoubtSinglePulse,
                                        int& Period, int& PairSpacing, int& PulseCount,
                                        TPulse** Pulses, float* PhaseScores) {
    PulseCount = std::clamp(PulseCount, 0, PulseListSize);
    if (!IsPlausibleTrain(Pulses, PulseCount)) {
        Digit = '-';
        return true;
    }
    for (int I = 0; I < PulseCount; ++I) {
        Pulses[I]->Classified = true;
        Pulses[I]->OffGrid = false;
    }
    if (PulseCount > 1 && SecondClickOvershadows(Pulses, PulseCount)) {
        PulseCount = 1;
        End = Pulses[0]->End;
        Digit = '-';
        return true;
    }
    if (PulseCount > 2 &&
        Pulses[PulseCount - 1]->MeanLevel * FadedLastClick < Pulses[PulseCount - 2]->MeanLevel) {
        End = Pulses[PulseCount - 2]->End;
        --PulseCount;
    }
    TTrainVerdict Out{Begin, End, Digit, DoubtSinglePulse, Period, PairSpacing};
    if (!DecideShortTrain(Pulses, PulseCount, Out))
        DecideByComb(Pulses, PulseCount, PhaseScores, Out);
    return true;
}

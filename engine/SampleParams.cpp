// Per-sample measures for the pulse analysis, and the search for
// click-shaped sound segments in them.
//
// How it works:
//
//  - Deltas. A sample's delta is the peak-to-peak swing of the 17 samples
//    around it (8 each side): a click is a steep edge, and its delta stands
//    far over that of speech or a tone of the same loudness. The swings are
//    taken for eight windows at once, as 16-bit lanes; the very first
//    window's swing wraps to 0, as the detector always had it.
//
//  - Levels. A sample's level is the RMS of the 40 samples around it, in
//    percent of full scale, less the magnitude of a slow DC estimate (a
//    one-pole average that keeps 99.5 % per sample and ignores samples over
//    a quarter of full scale, the clicks themselves). The 40 squares are
//    summed as integers: every squared sample is an exact multiple of 2^-30
//    and 40 of them stay under 2^36 such units, so the running integer sum
//    gives the double sum of the plain loop to the bit. The first and last
//    20 levels, the first 8 and the last 28 deltas repeat the nearest
//    measured one: their windows reach past the data.
//
//  - Gains. Every level over 10 % of full scale counts as strong and every
//    one between 0.1 % and 5 % as quiet. The strong gain brings the run's
//    mean strong level to 20 % (within 1 to 3), the quiet gain its mean
//    quiet level to 5 % (until five calibrations from the pulse scan have
//    set it from the pauses between clicks instead). The pulse analysis
//    writes its thresholds for a recording at gain 1 and divides them by
//    these, so that loud and quiet lines are read alike.
//
//  - Sound segments (FindSoundSignal). A segment starts at an onset: the
//    level is over the silence threshold at one of two samples, still under
//    the ceiling, and rises by Rise over two samples. It grows while the
//    level stays over a line from the onset level rising by 0.05 % of full
//    scale per sample (capped at the ceiling). Wherever the level is down to
//    that line the segment so far is tested: it is click-shaped when its
//    largest delta is over MinDelta and big for the level there
//    (DeltaRatio), it lasts more than MinLength samples but fewer than its
//    peak level (and the level it falls by) allows, and it falls by Fall
//    over its last two samples. A segment whose swing is too small is given
//    up and the search goes on after it; one whose level sinks under its
//    onset level is given up and the search goes on from the sample after
//    the onset. Refining narrows a segment of several
//    humps to the hump with the largest swing (a hump within 1 % of the best
//    swing is taken as it); the next onset after the segment is reported
//    too, so that a scan can go on from there.
//
// Every level comparison is against a threshold divided by the gain, in the
// order and types the detector always used, so the results stay bit for bit.
#include "DigitDetector.h"

#include "DetectorInternals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using Digitdetector::Internal::ClampStretch;
using Digitdetector::Internal::SampleScale;

constexpr int DeltaHalfWindow = 8;         // deltas span 17 samples
constexpr int EnergyRing = 40;             // RMS over 40 samples
constexpr int RmsLead = 20;                // samples the RMS window reaches ahead
constexpr double RingMean = 0.025;         // 1 / EnergyRing
constexpr double PercentOfFullScale = 100; // levels, from RMS in fractions of full scale
// Eight samples side by side, and their swings as 16-bit unsigned values.
constexpr int SwingLanes = 8;
using TSampleLanes = short __attribute__((vector_size(2 * SwingLanes)));
using TDeltaLanes = unsigned short __attribute__((vector_size(2 * SwingLanes)));
constexpr double SquareScale = SampleScale * SampleScale; // 2^-30, exact
constexpr int MinParamSamples = 41;                       // the RMS edge fill needs entry 20
// The loudness statistics, as RMS in fractions of full scale.
constexpr double StrongRms = 0.1;
constexpr double QuietRmsLow = 0.001, QuietRmsHigh = 0.05;
constexpr double StrongRef = 0.2, QuietRef = 0.05; // what the gains bring the means to
constexpr double MinStrongGain = 1.0, MaxStrongGain = 3.0;
constexpr int CalibrationsThatFreezeQuietGain = 5;
constexpr int DcAdmission = 8192; // raw units; louder samples skip the DC estimate
constexpr double DcKeep = 0.995, DcTake = 0.005;
constexpr double RawToPercent = 0.0030517578125; // 100 / 32768
// A run's loudness statistics start as one quiet sample at 1 % and one
// strong sample at 20 % of full scale.
constexpr double InitialQuietSum = 0.01, InitialStrongSum = 0.2;
constexpr double InitialQuietGain = 20.0, InitialStrongGain = 1.5;

// The line under a sound segment rises by this level (percent of full
// scale, at gain 1) per sample from the onset's.
constexpr double SegmentLineSlope = 0.05;
// Onsets rise and segments fall over this many samples.
constexpr int EdgeSamples = 2;
// A refined hump whose swing is within 1 % of the best so far is taken.
constexpr double RefineTolerance = 1.01;

} // namespace

void TDigitDetector::FillLevelSpares(float* Levels, int Count) {
    const float Last = Count > 0 ? Levels[Count - 1] : 0.0f;
    for (int I = 0; I < LevelSpareEntries; ++I)
        Levels[Count + I] = Last;
}

void TDigitDetector::ResetSampleParams() {
    FQuietSum = InitialQuietSum;
    FQuietCount = 1;
    FStrongSum = InitialStrongSum;
    FStrongCount = 1;
    FQuietGain = InitialQuietGain;
    FStrongGain = InitialStrongGain;
}

namespace {

// Deltas of the positions DeltaHalfWindow .. Last - DeltaHalfWindow - 1. The
// start values of the running extremes the detector had (32768 and -32768)
// make the first window's swing 65536, which is 0 in 16 bits; every later
// window's swing is its exact maximum less its minimum, found here for eight
// windows at once over the 17 offsets.
void MeasureDeltas(unsigned short* Deltas, const short* Samples, int Last) {
    const int Span = 2 * DeltaHalfWindow;
    Deltas[Span - DeltaHalfWindow] = 0;
    int I = Span + 1;
    for (; I + SwingLanes <= Last; I += SwingLanes) {
        const short* Window = Samples + I - Span;
        TSampleLanes High, Low;
        std::memcpy(&High, Window, sizeof High);
        Low = High;
        for (int Q = 1; Q <= Span; ++Q) {
            TSampleLanes Next;
            std::memcpy(&Next, Window + Q, sizeof Next);
            High = High > Next ? High : Next;
            Low = Low < Next ? Low : Next;
        }
        const TDeltaLanes Swing =
            reinterpret_cast<TDeltaLanes&>(High) - reinterpret_cast<TDeltaLanes&>(Low);
        std::memcpy(Deltas + I - DeltaHalfWindow, &Swing, sizeof Swing);
    }
    for (; I < Last; ++I) {
        int High = Samples[I - Span], Low = High;
        for (int Q = I - Span + 1; Q <= I; ++Q) {
            High = std::max<int>(High, Samples[Q]);
            Low = std::min<int>(Low, Samples[Q]);
        }
        Deltas[I - DeltaHalfWindow] = static_cast<unsigned short>(High - Low);
    }
}

// The measures whose windows reach past the data repeat the nearest
// measured one.
void FillEdges(unsigned short* Deltas, float* Levels, int Count) {
    const float HeadLevel = Levels[RmsLead];
    for (int I = 0; I <= RmsLead; ++I)
        Levels[I] = HeadLevel;
    const int LastLevel = Count - RmsLead - 1;
    const float TailLevel = Levels[LastLevel];
    for (int I = LastLevel; I < Count; ++I)
        Levels[I] = TailLevel;
    const int LastDelta = LastLevel - DeltaHalfWindow;
    const unsigned short TailDelta = Deltas[LastDelta];
    for (int I = LastDelta + 1; I < Count; ++I)
        Deltas[I] = TailDelta;
    for (int I = 0; I < DeltaHalfWindow; ++I)
        Deltas[I] = Deltas[DeltaHalfWindow];
}

// Takes the magnitude of a slow DC estimate off every level; loud samples
// (clicks) do not move the estimate.
void SubtractDc(float* Levels, const short* Samples, int Count) {
    double Offset = 0;
    for (int J = 0; J < Count; ++J) {
        if (std::abs(static_cast<int>(Samples[J])) < DcAdmission)
            Offset = DcKeep * Offset + DcTake * Samples[J];
        double Dc = Offset * RawToPercent;
        double Level = Levels[J] - std::fabs(Dc);
        Levels[J] = Level < 0 ? 0.0f : static_cast<float>(Level);
    }
}

} // namespace

void TDigitDetector::GetSampleParams(unsigned short* Deltas, float* Levels, short* Samples,
                                     int Count) {
    FAnalysedLength = std::max(Count, 0);
    if (Count < MinParamSamples) {
        // Too short for the 40-sample RMS: no measure is defined, and no
        // pulse can be found in so short a stretch anyway.
        for (int I = 0; I < Count; ++I) {
            Deltas[I] = 0;
            Levels[I] = 0;
        }
        return;
    }
    const int Last = Count - RmsLead; // exclusive: the RMS window needs RmsLead ahead
    MeasureDeltas(Deltas, Samples, Last);
    MeasureLevels(Levels, Samples, Last);
    UpdateGains();
    FillEdges(Deltas, Levels, Count);
    SubtractDc(Levels, Samples, Count);
}

// Levels of the positions 2 * DeltaHalfWindow .. Last - 1, each counted in
// the run's loudness statistics.
void TDigitDetector::MeasureLevels(float* Levels, const short* Samples, int Last) {
    std::int64_t Squares[EnergyRing];
    std::int64_t Energy = 0;
    for (int K = 0; K < EnergyRing; ++K) {
        Squares[K] = Samples[K] * Samples[K];
        Energy += Squares[K];
    }
    for (int I = 2 * DeltaHalfWindow; I < Last; ++I) {
        const int Slot = (I + RmsLead) % EnergyRing;
        const std::int64_t Square = Samples[I + RmsLead] * Samples[I + RmsLead];
        Energy += Square - Squares[Slot];
        Squares[Slot] = Square;
        const double Sum = static_cast<double>(Energy) * SquareScale;
        double Rms = std::sqrt(RingMean * Sum);

        if (Rms > StrongRms) {
            FStrongSum += Rms;
            FStrongCount += 1;
        }
        if (QuietRmsLow < Rms && Rms < QuietRmsHigh) {
            FQuietSum += Rms;
            FQuietCount += 1;
        }
        Levels[I] = static_cast<float>(Rms * PercentOfFullScale);
    }
}

void TDigitDetector::UpdateGains() {
    if (FCalibrationCount < CalibrationsThatFreezeQuietGain)
        FQuietGain = QuietRef / (FQuietSum / FQuietCount);
    FStrongGain = StrongRef / (FStrongSum / FStrongCount);
    if (FStrongGain > MaxStrongGain)
        FStrongGain = MaxStrongGain;
    if (FStrongGain < MinStrongGain)
        FStrongGain = MinStrongGain;
}

// ============================================================================
// Start and end of sound
// ============================================================================

namespace {

// One FindSoundSignal: the arrays, and the shape's thresholds at the gain.
class TSegmentSearch {
public:
    TSegmentSearch(const float* Levels, const unsigned short* Deltas, float Gain,
                   const TDigitDetector::TSoundShape& Shape)
        : L(Levels), D(Deltas), Gain(Gain), Shape(Shape), Silence(Shape.Silence / Gain),
          Ceiling(Shape.Ceiling / Gain), DeltaFloor(Shape.MinDelta / Gain), Rise(Shape.Rise / Gain),
          Fall(Shape.Fall / Gain), Slope(SegmentLineSlope / Gain) {}

    // The first click-shaped segment starting in [Begin, Limit): false when
    // there is none.
    bool FindFirst(int Begin, int Limit, int& SegmentBegin, int& SegmentEnd,
                   int& PeakPosition) const;
    // Narrows [SegmentBegin, SegmentEnd] to its strongest hump, if one is
    // click-shaped: Begin, End and PeakPosition become that hump's.
    void Refine(int SegmentBegin, int SegmentEnd, int& Begin, int& End, int& PeakPosition) const;
    // The first onset in [From, Limit) that rises by more than Rise, or -1.
    int NextOnset(int From, int Limit) const;

private:
    bool IsOnset(int P) const {
        return (L[P] > Silence || L[P + 1] > Silence) && L[P] <= Ceiling &&
               L[P + EdgeSamples] - L[P] >= Rise;
    }
    bool SwingTooSmall(int BestDelta, int BestPosition) const {
        return BestDelta < DeltaFloor || BestDelta / L[BestPosition] < Shape.DeltaRatio;
    }
    bool IsShortForItsLevel(int Length, float Peak, float EndLevel) const {
        return Length > Shape.MinLength && Length < Peak * Gain / Shape.LevelPerSample &&
               Length < (Peak - EndLevel) * Gain / Shape.DropPerSample;
    }

    const float* const L;
    const unsigned short* const D;
    const float Gain;
    const TDigitDetector::TSoundShape& Shape;
    const float Silence, Ceiling, DeltaFloor, Rise, Fall;
    const double Slope;
};

bool TSegmentSearch::FindFirst(int Begin, int Limit, int& SegmentBegin, int& SegmentEnd,
                               int& PeakPosition) const {
    int I = Begin;
    int J = 0;
    int BestPosition = 0;
    bool Found = false;
    while (I < Limit && !Found) {
        if (!IsOnset(I)) {
            ++I;
            continue;
        }
        float Peak = L[I];
        int BestDelta = 0;
        BestPosition = I;
        int ResumeAt = I + 1;
        for (J = I + EdgeSamples; J < Limit; ++J) {
            if (L[J] > Peak)
                Peak = L[J];
            if (D[J] > BestDelta) {
                BestDelta = D[J];
                BestPosition = J;
            }
            double Line = L[I] + (J - I) * Slope;
            if (Line > Ceiling)
                Line = Ceiling;
            if (L[J] > Line)
                continue;
            if (SwingTooSmall(BestDelta, BestPosition)) {
                ResumeAt = J + 1;
                break;
            }
            if (IsShortForItsLevel(J - I, Peak, L[J]) && L[J - EdgeSamples] - L[J] > Fall) {
                Found = true;
                break;
            }
            if (L[J] < L[I]) {
                ResumeAt = I + 1;
                break;
            }
        }
        if (!Found)
            I = ResumeAt;
    }
    if (!Found)
        return false;
    SegmentBegin = I;
    SegmentEnd = J;
    PeakPosition = BestPosition;
    return true;
}

// Each pass finds the next hump (a peak M at Mp and the valley after it at
// K) and walks back from the valley for a start whose segment is
// click-shaped, taking the strongest swing; a pass whose valley stands over
// the ceiling is skipped.
void TSegmentSearch::Refine(int SegmentBegin, int SegmentEnd, int& Begin, int& End,
                            int& PeakPosition) const {
    bool Accepted = false;
    int K = SegmentBegin + 1;
    while (!Accepted && K < SegmentEnd) {
        float M = 0;
        int Mp = -1;
        for (int P = K; P < SegmentEnd - 1; ++P) {
            if (L[P] >= M) {
                M = L[P];
                Mp = P;
            } else if (L[P] + (P - Mp) * Slope < M) {
                break;
            }
        }
        // A pass that examined no position has no sub-peak: done.
        if (Mp < 0)
            break;

        float V = M;
        K = SegmentEnd;
        for (int P = Mp + 1; P <= SegmentEnd; ++P) {
            if (L[P] <= V) {
                V = L[P];
                K = P;
            } else if (L[P] - (P - Mp) * Slope > V) {
                break;
            }
        }
        if (V > Ceiling)
            continue;

        double Best = 0;
        bool PassOver = false;
        for (int E = K; !PassOver && E > Mp + 1 && L[E] < Ceiling; --E) {
            if (!(L[E - EdgeSamples] - L[E] >= Fall))
                continue;
            int Bd = 0;
            int Bp = E - 1;
            for (int Sx = E - 1; Sx > SegmentBegin; --Sx) {
                if (D[Sx] >= Bd) {
                    Bd = D[Sx];
                    Bp = Sx;
                }
                if (L[Sx] >= L[E])
                    continue;
                if (SwingTooSmall(Bd, Bp)) {
                    PassOver = true;
                    break;
                }
                if (IsShortForItsLevel(E - Sx, M, L[Sx])) {
                    if (Bd > Best) {
                        Best = Bd;
                    } else if (Bd * RefineTolerance < Best) {
                        break;
                    } else {
                        Begin = Sx;
                        End = E;
                        PeakPosition = Bp;
                        Accepted = true;
                    }
                }
                double Line = L[E] - (E - Sx) * Slope;
                if (Line < Silence)
                    Line = Silence;
                if (L[Sx] < Line)
                    break;
            }
        }
    }
}

int TSegmentSearch::NextOnset(int From, int Limit) const {
    for (int P = From; P < Limit; ++P) {
        if ((L[P] > Silence || L[P + 1] > Silence) && L[P] <= Ceiling &&
            L[P + EdgeSamples] - L[P] > Rise)
            return P;
    }
    return -1;
}

} // namespace

// Finds the first click-shaped segment in [Begin, End) and the next onset
// after it (see the top of this file).
bool TDigitDetector::FindSoundSignal(int& Begin, int& End, int& PeakPosition, int& NextOnset,
                                     float* Levels, unsigned short* Deltas, float Gain,
                                     const TSoundShape& Shape) {
    ClampStretch(Begin, End, FAnalysedLength);
    const TSegmentSearch Search(Levels, Deltas, Gain, Shape);
    const int Limit = End;
    int SegmentBegin = 0, SegmentEnd = 0;
    if (!Search.FindFirst(Begin, Limit, SegmentBegin, SegmentEnd, PeakPosition)) {
        Begin = Limit;
        NextOnset = -1;
        return false;
    }
    Begin = SegmentBegin;
    End = SegmentEnd;
    if (Shape.Refine)
        Search.Refine(SegmentBegin, SegmentEnd, Begin, End, PeakPosition);
    NextOnset = Search.NextOnset(End, Limit);
    return true;
}

// Per-sample measures for the pulse analysis and the search for
// click-shaped sound segments.
//
// GetSampleParams gives each sample its delta (the peak-to-peak swing of the
// 17 samples around it) and level (the RMS of the 40 samples around it, in
// percent of full scale, less a slow DC estimate), and grows the run's
// loudness statistics from which the strong and quiet gains come.
// FindSoundSignal finds the first segment whose level rises from near
// silence, peaks and falls back, short for its loudness and with a sharp
// swing in it.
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

constexpr int DeltaHalfWindow = 8; // deltas span 17 samples
constexpr int EnergyRing = 40;     // RMS over 40 samples
// Eight samples side by side, and their swings as 16-bit unsigned values.
constexpr int SwingLanes = 8;
using TSampleLanes = short __attribute__((vector_size(2 * SwingLanes)));
using TDeltaLanes = unsigned short __attribute__((vector_size(2 * SwingLanes)));
constexpr double SquareScale = SampleScale * SampleScale; // 2^-30, exact
constexpr int MinParamSamples = 41;                       // the RMS edge fill needs entry 20
constexpr double StrongRms = 0.1;
constexpr double QuietRmsLow = 0.001, QuietRmsHigh = 0.05;
constexpr double StrongRef = 0.2, QuietRef = 0.05;
constexpr double MinStrongGain = 1.0, MaxStrongGain = 3.0;
constexpr int CalibrationsThatFreezeQuietGain = 5;
constexpr int DcAdmission = 8192; // raw units; louder samples skip the DC estimate
constexpr double DcKeep = 0.995, DcTake = 0.005;
constexpr double RawToPercent = 0.0030517578125; // 100 / 32768

} // namespace

void TDigitDetector::FillLevelSpares(float* Levels, int Count) {
    const float Last = Count > 0 ? Levels[Count - 1] : 0.0f;
    for (int I = 0; I < LevelSpareEntries; ++I)
        Levels[Count + I] = Last;
}

void TDigitDetector::ResetSampleParams() {
    FQuietSum = 0.01;
    FQuietCount = 1;
    FStrongSum = 0.2;
    FStrongCount = 1;
    FQuietGain = 20.0;
    FStrongGain = 1.5;
}

// Deltas: peak-to-peak swing of the 17 samples around each sample, from
// running extremes that are rescanned only when one leaves the window.
// Levels: RMS of the 40 samples around each sample in percent of full scale,
// less the magnitude of a slow DC estimate. The run's loudness statistics
// grow with every call and give the two gains.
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

    // Deltas. The start values of the running extremes (32768 and -32768)
    // make the first window's swing 65536, which is 0 in 16 bits; every later
    // window's swing is its exact maximum less its minimum, found here for
    // eight windows at once over the 17 offsets.
    const int Span = 2 * DeltaHalfWindow;
    const int Last = Count - 20; // exclusive: the RMS window needs 20 ahead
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

    // Levels. Each squared scaled sample is an exact multiple of 2^-30 and a
    // sum of 40 of them stays below 2^36 such units, so the double sum of the
    // ring is exact in any order: a running integer sum of the squares gives
    // it bit for bit.
    std::int64_t Squares[EnergyRing];
    std::int64_t Energy = 0;
    for (int K = 0; K < EnergyRing; ++K) {
        Squares[K] = Samples[K] * Samples[K];
        Energy += Squares[K];
    }
    for (I = Span; I < Last; ++I) {
        const int Slot = (I + 20) % EnergyRing;
        const std::int64_t Square = Samples[I + 20] * Samples[I + 20];
        Energy += Square - Squares[Slot];
        Squares[Slot] = Square;
        const double Sum = static_cast<double>(Energy) * SquareScale;
        double Rms = std::sqrt(0.025 * Sum);

        if (Rms > StrongRms) {
            FStrongSum += Rms;
            FStrongCount += 1;
        }
        if (QuietRmsLow < Rms && Rms < QuietRmsHigh) {
            FQuietSum += Rms;
            FQuietCount += 1;
        }
        Levels[I] = static_cast<float>(Rms * 100);
    }

    if (FCalibrationCount < CalibrationsThatFreezeQuietGain)
        FQuietGain = QuietRef / (FQuietSum / FQuietCount);
    FStrongGain = StrongRef / (FStrongSum / FStrongCount);
    if (FStrongGain > MaxStrongGain)
        FStrongGain = MaxStrongGain;
    if (FStrongGain < MinStrongGain)
        FStrongGain = MinStrongGain;

    const float HeadLevel = Levels[20];
    for (int I = 0; I <= 20; ++I)
        Levels[I] = HeadLevel;
    const float TailLevel = Levels[Count - 21];
    for (int I = Count - 21; I < Count; ++I)
        Levels[I] = TailLevel;
    const unsigned short TailDelta = Deltas[Count - 29];
    for (int I = Count - 28; I < Count; ++I)
        Deltas[I] = TailDelta;
    for (int I = 0; I < DeltaHalfWindow; ++I)
        Deltas[I] = Deltas[DeltaHalfWindow];

    double Offset = 0;
    for (int J = 0; J < Count; ++J) {
        if (std::abs(static_cast<int>(Samples[J])) < DcAdmission)
            Offset = DcKeep * Offset + DcTake * Samples[J];
        double Dc = Offset * RawToPercent;
        double Level = Levels[J] - std::fabs(Dc);
        Levels[J] = Level < 0 ? 0.0f : static_cast<float>(Level);
    }
}

// ============================================================================
// Start and end of sound
// ============================================================================

// Finds the first click-shaped segment in [Begin, End): the level rises from
// near silence, peaks and falls back under a slowly rising line; the segment
// is short for its loudness and holds a sharp swing. Refine narrows a
// segment of several humps to its strongest sub-segment.
bool TDigitDetector::FindSoundSignal(int& Begin, int& End, int& PeakPosition, int& NextOnset,
                                     float* Levels, unsigned short* Deltas, float Gain,
                                     const TSoundShape& Shape) {
    const float SilenceLevel = Shape.Silence, OnsetCeiling = Shape.Ceiling;
    const float MinRise = Shape.Rise, MinFall = Shape.Fall;
    const bool Refine = Shape.Refine;
    const float MinDeltaRatio = Shape.DeltaRatio;
    const float LevelPerSample = Shape.LevelPerSample, DropPerSample = Shape.DropPerSample;
    const int MinLength = Shape.MinLength;
    const float MinDelta = Shape.MinDelta;
    ClampStretch(Begin, End, FAnalysedLength);
    float* const L = Levels;
    unsigned short* const D = Deltas;
    const int S = End;
    const float Silence = SilenceLevel / Gain;
    const float Ceiling = OnsetCeiling / Gain;
    const float DeltaFloor = MinDelta / Gain;
    const float Rise = MinRise / Gain;
    const float Fall = MinFall / Gain;
    const double Slope = 0.05 / Gain;
    constexpr double RefineTolerance = 1.01;

    auto IsOnset = [&](int P) {
        return (L[P] > Silence || L[P + 1] > Silence) && L[P] <= Ceiling && L[P + 2] - L[P] >= Rise;
    };

    int I = Begin;
    int J = 0;
    int BestPosition = 0;
    bool Found = false;
    while (I < S && !Found) {
        if (!IsOnset(I)) {
            ++I;
            continue;
        }
        float Peak = L[I];
        int BestDelta = 0;
        BestPosition = I;
        int ResumeAt = I + 1;
        for (J = I + 2; J < S; ++J) {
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
            if (BestDelta < DeltaFloor || BestDelta / L[BestPosition] < MinDeltaRatio) {
                ResumeAt = J + 1;
                break;
            }
            int Length = J - I;
            if (Length > MinLength && Length < Peak * Gain / LevelPerSample &&
                Length < (Peak - L[J]) * Gain / DropPerSample && L[J - 2] - L[J] > Fall) {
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
    if (!Found) {
        Begin = S;
        NextOnset = -1;
        return false;
    }

    Begin = I;
    End = J;
    PeakPosition = BestPosition;

    if (Refine) {
        const int SegBegin = I, SegEnd = J;
        bool Accepted = false;
        int K = SegBegin + 1;
        while (!Accepted && K < SegEnd) {
            float M = 0;
            int Mp = -1;
            for (int P = K; P < SegEnd - 1; ++P) {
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
            K = SegEnd;
            for (int P = Mp + 1; P <= SegEnd; ++P) {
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
                if (!(L[E - 2] - L[E] >= Fall))
                    continue;
                int Bd = 0;
                int Bp = E - 1;
                for (int Sx = E - 1; Sx > SegBegin; --Sx) {
                    if (D[Sx] >= Bd) {
                        Bd = D[Sx];
                        Bp = Sx;
                    }
                    if (L[Sx] >= L[E])
                        continue;
                    if (Bd < DeltaFloor || Bd / L[Bp] < MinDeltaRatio) {
                        PassOver = true;
                        break;
                    }
                    int Length = E - Sx;
                    if (Length > MinLength && Length < M * Gain / LevelPerSample &&
                        Length < (M - L[Sx]) * Gain / DropPerSample) {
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

    for (int P = End; P < S; ++P) {
        if ((L[P] > Silence || L[P + 1] > Silence) && L[P] <= Ceiling && L[P + 2] - L[P] > Rise) {
            NextOnset = P;
            return true;
        }
    }
    NextOnset = -1;
    return true;
}

// Pulse (rotary) dialling: the clicks of a train collected into a pulse
// list, and the train turned into a digit.
//
// ScanPulses finds the first main click (a strong swing with quiet after
// it), the end of the train, each following main click and the weak second
// click after each; IsPulse tells a click from tone or voice by its
// waveform. ClassifyPulseTrain decides one to three clicks by fixed rules on
// spacing and loudness, and fits longer trains with a periodic comb whose
// phases separate main clicks from second clicks.
//
// The thresholds were tuned on real telephone lines; they are written as
// unscaled constants divided by a gain taken from the recording's loudness,
// and every comparison and truncation is kept exactly.
#include "DigitDetector.h"

#include "DetectorInternals.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

using Digitdetector::Internal::ClampStretch;

constexpr float QuietLevel = 7, DeepQuietLevel = 5, ClickLevel = 10;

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
    return std::abs(static_cast<std::int64_t>(Value1) - Value2) > 32 && Span > 1;
}

bool TDigitDetector::IsVibration(short* /*Samples*/, int Value1, int Value2, int Span) {
    // Span 0 cannot come from two distinct extremes; refuse it rather than
    // divide by it.
    if (Span > 10 || Span == 0)
        return false;
    const std::int64_t Difference = std::abs(static_cast<std::int64_t>(Value1) - Value2);
    if (Difference <= 1024)
        return false;
    const std::int64_t Slope = Difference / Span;
    return 128 < Slope && Slope < 8192;
}

// Tells a click from other sound: a delta peak above PeakDelta in
// [Begin, End), and a waveform whose slow half-swings (over 12 samples) last
// at least as long as its counted fast ones (vibration of 400 Hz and more,
// as a tone or a voice gives).
bool TDigitDetector::IsPulse(short* Samples, unsigned short* Deltas, int& PeakDelta, int& Begin,
                             int& End, int& PeakPosition, int Extra, bool FixedWindow,
                             bool SeekPeak) {
    ClampStretch(Begin, End, FAnalysedLength);
    if (SeekPeak) {
        if (End - Begin > 600)
            return false;
        if (End - Begin > 240)
            Begin = End - 240;
    }
    if (FixedWindow) {
        End = Begin + 120;
        Extra = 0;
    }
    if (!SeekPeak && !FixedWindow) {
        if (End - Begin > 320)
            return false;
        if (Extra > 100 || Extra < 60)
            Extra = 80;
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
    const int StartExtreme = std::min(Begin + 16, Stop - 1);
    TExtreme Current{Samples[StartExtreme], StartExtreme};

    for (int K = Begin; K < Stop; ++K) {
        if (K < End) {
            if (SeekPeak && Deltas[K] > 0.95 * Peak && K - FLastPeakPosition > 8) {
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
                    if (HalfSwing > 12)
                        OtherLength += HalfSwing;
                    PreviousWasVibration = false;
                }
                if (SeekPeak && End - K > 80) {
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
// or Fallback when fewer than 21 (counting from one) were quiet.
double QuietMeanBefore(const float* Levels, int From, int Count, double Fallback) {
    double Sum = 0;
    int Quiet = 1;
    for (int K = From; K > From - Count && K >= 0; --K)
        if (Levels[K] < QuietLevel) {
            Sum += Levels[K];
            ++Quiet;
        }
    return Quiet > 20 ? Sum / Quiet : Fallback;
}

} // namespace

// Finds one pulse train in [Begin, End): the first main click (a strong delta
// with quiet after it), the end of the train (a 900-sample window that turns
// all quiet or mostly loud), the following main clicks one by one, and the
// weak second click after each. Fills Pulses and PulseCount.
bool TDigitDetector::ScanPulses(short* Samples, unsigned short* Deltas, float* Levels, int& Begin,
                                int& End, int MinPeakDelta, int FirstPeakDelta, int MaxGap,
                                TPulse** Pulses, int& PulseCount) {
    ClampStretch(Begin, End, FAnalysedLength);
    const double G = FStrongGain;
    const int Limit = End;
    const int DataEnd = std::min(FAnalysedLength, Limit);
    int Q = Begin;
    bool Tail = false;
    auto IsQuiet = [Levels](int K) { return Levels[K] < QuietLevel; };

    int P = -1, M = -1, N = 0, S = 0, E = 0, V = 0;
    for (;;) {
        P = -1;
        M = -1;
        N = 0;
        V = static_cast<int>(FirstPeakDelta / G);
        double QuietSum = 0;
        int QuietCount = 0;
        int K;
        for (K = Q; K < End; ++K) {
            int Threshold = P < 0 ? V : V * 160 / ((K - P) + 160);
            if (Deltas[K] > Threshold && Levels[K] > ClickLevel / G) {
                V = Deltas[K];
                if (N < 60) {
                    P = K;
                    M = -1;
                    N = 0;
                    QuietSum = 0;
                    QuietCount = 0;
                }
            }
            if (P > 0) {
                if (K - P < 320) {
                    if (Levels[K] < QuietLevel) {
                        ++N;
                        if (K - P > 120) {
                            QuietSum += Levels[K];
                            ++QuietCount;
                        }
                    }
                    if (N > 60 && M < 0)
                        M = K;
                    if (M >= 0 && K - P > 280)
                        break;
                } else if (N < 60) {
                    P = -1;
                    M = -1;
                    V = static_cast<int>(FirstPeakDelta / G);
                }
            }
        }
        if (P < 0) {
            PulseCount = 0;
            return true;
        }
        if (N < 60) {
            PulseCount = 0;
            Begin = P - 240;
            return false;
        }
        if (M < 0)
            M = K;
        Q = M;
        if (QuietCount < 20 || QuietSum / QuietCount > 0.2 * Levels[P])
            continue;
        S = std::max(std::min(M - 200, P - 20), Begin);
        E = M - 60;
        int Loud = 0;
        for (int X = E; X >= 0 && Loud <= 600 && Levels[X] > DeepQuietLevel; --X)
            ++Loud;
        if (Loud > 600)
            continue;
        if (Loud > 240) {
            double Thirds[3] = {0, 0, 0};
            for (int X = 0; X < Loud; ++X)
                Thirds[3 * X / Loud] += Levels[E - X];
            if (Thirds[1] > Thirds[0] && Thirds[1] > Thirds[2])
                continue;
        }
        V = static_cast<int>(FirstPeakDelta / G);
        if (IsPulse(Samples, Deltas, V, S, E, P, N, false, true))
            break;
    }

    TPulse* First = Pulses[0];
    *First = TPulse{};
    First->Start = S;
    First->Peak = P;
    First->End = E;
    First->MinorPosition = -2;
    First->PeakDelta = V;
    First->MeanLevel = MeanAboveLevel(Levels, P, S, E);
    PulseCount = 1;
    int LastPeak = P;
    Begin = P;
    if (P + 900 > End)
        return false;

    int QuietInWindow = 0, LoudRun = 0;
    for (int K = P; K < P + 900; ++K) {
        if (IsQuiet(K)) {
            ++QuietInWindow;
            LoudRun = 0;
        } else {
            ++LoudRun;
        }
    }
    int K = P;
    while (QuietInWindow > 240 && LoudRun < 320 && QuietInWindow < 900 && K + 901 < Limit) {
        if (IsQuiet(K))
            --QuietInWindow;
        if (IsQuiet(K + 901)) {
            ++QuietInWindow;
            LoudRun = 0;
        } else {
            ++LoudRun;
        }
        ++K;
    }
    if (LoudRun > 320) {
        End = K + 1000 - LoudRun;
    } else if (K + 901 < Limit) {
        End = K + 900;
    } else {
        Begin = P - 240;
        return false;
    }
    int Saved = Q;

    while (PulseCount < PulseListSize) {
        TPulse* Last = Pulses[PulseCount - 1];
        if (End - Last->End < 200)
            break;
        if (Q == -1) {
            if (Tail)
                break;
            Q = Last->End + 80;
            Tail = true;
        }
        if (Q - LastPeak > MaxGap) {
            if (Tail)
                break;
            Q = Last->End + 80;
            Tail = true;
        }

        V = MinPeakDelta;
        S = Q;
        E = End;
        bool Found;
        if (Tail) {
            Found =
                FindSoundSignal(S, E, P, Q, Levels, Deltas, static_cast<float>(G), TailClickShape);
        } else {
            Found =
                FindSoundSignal(S, E, P, Q, Levels, Deltas, static_cast<float>(G), MainClickShape);
            if (P - LastPeak > MaxGap) {
                Tail = true;
                S = Saved;
                E = End;
                Found = FindSoundSignal(S, E, P, Q, Levels, Deltas, static_cast<float>(G),
                                        TailClickShape);
            }
        }

        bool Accepted = false;
        if (Found) {
            if (E == -1 || E - S > 560) {
                Tail = true;
                E = End;
            }
            int Gap = (Q != -1 ? Q : End) - E;
            Accepted = IsPulse(Samples, Deltas, V, S, E, P, Gap, Tail, false);
        }
        float Mean = MeanAboveLevel(Levels, P, S, std::min(E, DataEnd));
        if (Mean < ClickLevel / G)
            Accepted = false;

        double After = 0;
        if (Accepted && !Tail) {
            double Sum = 0;
            int Quiet = 1;
            for (int X = P + 120; X < std::min(P + 280, End); ++X)
                if (IsQuiet(X)) {
                    Sum += Levels[X];
                    ++Quiet;
                }
            After = Quiet > 20 ? Sum / Quiet : Mean;
        }
        double Before = Accepted ? QuietMeanBefore(Levels, S, 160, Mean) : 0;
        if ((0.2 * Mean < After && 0.2 * Mean < Before) || (Tail && 0.2 * Mean < Before))
            Accepted = false;
        if (!Accepted)
            continue;

        Saved = Q;
        TPulse* New = Pulses[PulseCount];
        *New = TPulse{};
        New->Start = S;
        New->Peak = P;
        New->End = E;
        New->MinorPosition = -2;
        New->PeakDelta = V;
        New->MeanLevel = Mean;
        ++PulseCount;
        TPulse* Prev = Pulses[PulseCount - 2];

        if (P + 800 > Limit && P - Prev->Peak < 1000)
            return false;
        if (Tail) {
            if (P - Prev->Peak > 1000) {
                --PulseCount;
                break;
            }
            int DeepQuiet = 0;
            for (int X = S; X > S - 200 && X >= 0; --X)
                if (Levels[X] < DeepQuietLevel)
                    ++DeepQuiet;
            if (DeepQuiet < 80) {
                --PulseCount;
                break;
            }
        }
        if (P - Prev->Peak > 700) {
            double Sum = 1.0;
            int Quiet = 1;
            for (int X = Prev->End + 80; X < S; ++X)
                if (Levels[X] < DeepQuietLevel) {
                    Sum += Levels[X];
                    ++Quiet;
                }
            FQuietGain = std::min(5.0 / (Sum / Quiet), 50.0) * G;
            FCalibrationCount += 1;
            int From = Prev->Peak + 280, To = S - 8, Onset;
            if (!FindSoundSignal(From, To, Prev->MinorPosition, Onset, Levels, Deltas,
                                 static_cast<float>(FQuietGain), SecondClickShape)) {
                Prev->MinorPosition = -1;
                --PulseCount;
                End = Prev->End;
                break;
            }
        }
        LastPeak = P;
    }

    TPulse* Last = Pulses[PulseCount - 1];
    {
        int From = Last->Peak + 280, To = std::min(Last->Peak + 800, FAnalysedLength), Onset;
        if (!FindSoundSignal(From, To, Last->MinorPosition, Onset, Levels, Deltas,
                             static_cast<float>(FQuietGain), SecondClickShape))
            Last->MinorPosition = -1;
    }
    End = Last->End + 160;
    while (PulseCount > 1 && Last->Peak - Pulses[0]->Peak > 700) {
        int BestDelta = 0, BestPosition = -1;
        for (int X = Last->Start; X < Last->Start + 80 && X < FAnalysedLength; ++X)
            if (Deltas[X] > BestDelta) {
                BestDelta = Deltas[X];
                BestPosition = X;
            }
        // With no swing at all among the first 80 positions the peak stays.
        if (BestPosition >= 0) {
            Last->Peak = BestPosition;
            Last->PeakDelta = BestDelta;
        }
        TPulse* Prev = Pulses[PulseCount - 2];
        if (Last->Peak - Prev->Peak < 1000)
            return true;
        End = Prev->End + 160;
        --PulseCount;
        Last = Prev;
    }
    return true;
}

// ============================================================================
// Pulse digit decision
// ============================================================================

// Turns the next pulse train of [Begin, End) into a digit. One to three
// clicks are judged by fixed rules on spacing and loudness; longer trains
// are fitted with a periodic comb (period 690..900 samples) whose phases
// separate main clicks from second clicks, and the pulses are counted along
// the first regular run of clicks.
bool TDigitDetector::DetectPulseDigit(int& Begin, int& End, char& Digit, bool& DoubtSinglePulse,
                                      int& Period, int& PairSpacing, int& PulseCount,
                                      short* Samples, unsigned short* Deltas, float* Levels,
                                      TPulse** Pulses, float* PhaseScores) {
    if (!ScanPulses(Samples, Deltas, Levels, Begin, End, 8000, 12000, 1500, Pulses, PulseCount)) {
        Digit = '+';
        return false;
    }
    return ClassifyPulseTrain(Begin, End, Digit, DoubtSinglePulse, Period, PairSpacing, PulseCount,
                              Pulses, PhaseScores);
}

bool TDigitDetector::ClassifyPulseTrain(int& Begin, int& End, char& Digit, bool& DoubtSinglePulse,
                                        int& Period, int& PairSpacing, int& PulseCount,
                                        TPulse** Pulses, float* PhaseScores) {
    PulseCount = std::clamp(PulseCount, 0, PulseListSize);
    if (!IsPlausibleTrain(Pulses, PulseCount)) {
        Digit = '-';
        return true;
    }
    for (int I = 0; I < PulseCount; ++I) {
        Pulses[I]->MarkSize = 3;
        Pulses[I]->OffGrid = false;
    }
    auto Pulse = [Pulses](int I) -> TPulse& { return *Pulses[I]; };

    if (PulseCount > 1) {
        const float M0 = Pulse(0).MeanLevel, M1 = Pulse(1).MeanLevel;
        const int D01 = Pulse(1).Peak - Pulse(0).Peak;
        if ((M0 * 1.1 < M1 && D01 < 250) || (PulseCount < 4 && M1 * 1.2 > M0 && D01 < 280) ||
            (M0 * 1.3 < M1 && D01 < 400) || M0 * 2.0 < M1) {
            PulseCount = 1;
            End = Pulse(0).End;
            Digit = '-';
            return true;
        }
    }
    if (PulseCount > 2 && Pulse(PulseCount - 1).MeanLevel * 1.7 < Pulse(PulseCount - 2).MeanLevel) {
        End = Pulse(PulseCount - 2).End;
        --PulseCount;
    }
    if (PulseCount == 0) {
        Digit = ' ';
        return true;
    }
    TPulse& P0 = Pulse(0);
    if (PulseCount == 1) {
        if (P0.MinorPosition > 0 && P0.MinorPosition - P0.Peak < 700)
            Digit = DoubtSinglePulse ? '!' : '1';
        else
            Digit = '-';
        return true;
    }
    const int D01 = Pulse(1).Peak - P0.Peak;
    const int SpanAll = Pulse(PulseCount - 1).Peak - P0.Peak;
    if (300 < SpanAll && SpanAll < 700) {
        Digit = '1';
        PairSpacing = D01;
        Period = 0;
        return true;
    }
    if (PulseCount == 2) {
        if (700 <= D01 && D01 < 1000) {
            Digit = '2';
            Period = D01;
        } else {
            Digit = '-';
            End = P0.End;
        }
        return true;
    }
    if (PulseCount == 3) {
        const int D12 = Pulse(2).Peak - Pulse(1).Peak;
        const int D02 = Pulse(2).Peak - P0.Peak;
        auto Set = [&](char C, int Pair, int Per) {
            Digit = C;
            PairSpacing = Pair;
            Period = Per;
        };
        if (700 < D02 && D02 < 1000 && D01 > 300 && D12 > 100)
            Set('2', D01, D02);
        else if (D01 > 1200 && 300 < D12 && D12 < 700)
            Set('1', D12, 0);
        else if (700 < D12 && D12 < 1000 && 300 < D01 && D01 < 700)
            Set('2', D01, D12);
        else if (700 < D01 && D01 < 1000 && 300 < D12 && D12 < 700)
            Set('2', D12, D01);
        else if (700 < D12 && D12 < 1000 && D01 > 1200)
            Set('2', 0, D12);
        else if (700 < D01 && D01 < 1000 && 700 < D12 && D12 < 1000) {
            double Ratio = static_cast<double>(D01) / D12;
            if (0.9 <= Ratio && Ratio <= 1.1) {
                Set('3', 0, D02);
            } else {
                Digit = '-';
                End = P0.End;
            }
        } else if (D02 < 700)
            Set('1', D02, 0);
        else if (D01 < 700 && D12 < 300)
            Set('1', D01, 0);
        else {
            Digit = '-';
            End = P0.End;
        }
        return true;
    }

    // --- Comb fit ---------------------------------------------------------
    const int Count = PulseCount;
    // Scores of every phase of a period at once. A click adds its term only
    // to the phases within CombReach of it (the weight is 0 beyond), and
    // each phase's sum takes the clicks in list order, as a phase-by-phase
    // scan of all clicks would: the sums are the same to the last bit.
    //
    // A phase D samples from a click's residue lies at circular distance |D|
    // from it (the period is far longer than twice the reach), so the
    // weights come from a table, and each click's two factors of the term
    // are formed once. A click's term is (strength * weight) * loudness, with
    // strength = peak delta * 0.001 + 5 and loudness = 0.1 * mean level + 10.
    double Sums[PhaseScoreSize];
    int Weights[2 * CombReach + 1];
    for (int D = -CombReach; D <= CombReach; ++D)
        Weights[D + CombReach] = CombWeight(std::abs(D));
    auto ScoreAllPhases = [&](int Per, bool OnGrid) {
        std::fill(Sums, Sums + Per, 0.0);
        for (int I = 0; I < Count; ++I) {
            const TPulse& X = Pulse(I);
            const double Strength = X.PeakDelta * 0.001 + 5;
            const double Loudness = 0.1 * X.MeanLevel + 10;
            const int Position = OnGrid ? X.GridPosition : X.Peak;
            int Residue = Position % Per;
            if (Residue < 0)
                Residue += Per;
            for (int D = -CombReach; D <= CombReach; ++D) {
                int Phase = Residue + D;
                if (Phase < 0)
                    Phase += Per;
                else if (Phase >= Per)
                    Phase -= Per;
                const int W = Weights[D + CombReach];
                if (W > 0)
                    Sums[Phase] += Strength * W * Loudness;
            }
        }
    };
    auto BestOverPhases = [&](int Per, bool OnGrid, int* BestPhase) {
        ScoreAllPhases(Per, OnGrid);
        int Max = 0, Phase = 0;
        for (int T = 0; T < Per; ++T) {
            double S = Sums[T];
            if (S > Max) {
                Max = static_cast<int>(S);
                Phase = T;
            }
        }
        if (BestPhase)
            *BestPhase = Phase;
        return Max;
    };

    int P = 700;
    {
        int Best = 0;
        for (int Per = 700; Per <= 892; Per += 8) {
            int S = BestOverPhases(Per, false, nullptr);
            if (S > Best) {
                Best = S;
                P = Per;
            }
        }
    }
    int T = 0;
    BestOverPhases(P, false, &T);

    {
        int Offset = 0, On = 0, Previous = -1, LastDistance = 0;
        bool FirstInterpolation = true;
        for (int I = 0; I < Count; ++I) {
            TPulse& X = Pulse(I);
            X.GridPosition = X.Peak;
            const int C = CircularDistance(X.Peak, T, P);
            const int Shifted = CircularDistance(X.Peak + Offset, T, P);
            if (!(Shifted < 100 && Count > 6))
                continue;
            ++On;
            X.GridPosition = (X.Peak - C) % P == T ? X.Peak - C : X.Peak + C;
            Offset = static_cast<int>(Offset * 0.2 + (X.GridPosition - X.Peak) * 0.8);
            if (On > 1) {
                TPulse& Prev = Pulse(Previous);
                if (X.GridPosition - Prev.GridPosition > 600) {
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

    {
        int Best = 0, Refined = P;
        for (int Per = P - 10; Per <= P + 8; Per += 2) {
            int S = BestOverPhases(Per, true, nullptr);
            if (S > Best) {
                Best = S;
                Refined = Per;
            }
        }
        if (Best > 0)
            P = Refined;
    }
    ScoreAllPhases(P, true);
    for (int Tx = 0; Tx < P; ++Tx)
        PhaseScores[Tx] = static_cast<float>(Sums[Tx]);

    struct TPhasePeak {
        int Score = 0;
        int Phase = 0;
        int Count = 0;
    };
    TPhasePeak Table[4];
    int N = 0;
    {
        int Max = 0, Mp = 0;
        for (int Tx = 0; Tx < 100; ++Tx) {
            PhaseScores[P + Tx] = PhaseScores[Tx];
            if (PhaseScores[Tx] > Max) {
                Max = static_cast<int>(PhaseScores[Tx]);
                Mp = Tx;
            }
        }
        for (int Tx = 100; Tx <= P + 99; ++Tx) {
            if (Tx - Mp == 50) {
                for (int E = 0; E < 4; ++E)
                    if (Table[E].Score < Max) {
                        for (int Down = 3; Down > E; --Down)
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
            if (Tx - Mp == 100) {
                Max = 0;
                for (int Back = Tx - 99; Back <= Tx - 1; ++Back)
                    if (PhaseScores[Back] > Max) {
                        Max = static_cast<int>(PhaseScores[Back]);
                        Mp = Back;
                    }
            }
        }
    }
    N = std::min(N, 4);
    for (TPhasePeak& Entry : Table)
        Entry.Phase %= P;
    for (int I = 0; I < Count; ++I) {
        const int X = Pulse(I).GridPosition % P;
        for (TPhasePeak& Entry : Table)
            if (CircularDistance(X, Entry.Phase, P) < 100) {
                ++Entry.Count;
                break;
            }
    }
    for (int E = 0; E < N;) {
        if (Table[E].Count < 2) {
            for (int Up = E; Up < 3; ++Up)
                Table[Up] = Table[Up + 1];
            Table[3] = TPhasePeak{};
            --N;
        } else {
            ++E;
        }
    }

    int G1 = (Table[1].Phase - Table[0].Phase + P) % P;
    int H1 = P - G1;
    const int D1 = std::min(G1, H1);
    const int G2 = (Table[2].Phase - Table[0].Phase + P) % P;
    const int H2 = P - G2;
    const int D2 = std::min(G2, H2);
    const bool SecondPhaseCloser =
        Table[2].Score != 0 &&
        static_cast<std::int64_t>(D1) * Table[1].Score / Table[2].Score < D2 &&
        Table[1].Score * 2 / 3 < Table[2].Score;
    if (N > 2 && (D1 < 240 || SecondPhaseCloser)) {
        Table[1].Phase = Table[2].Phase;
        Table[1].Score = Table[2].Score;
        G1 = G2;
        H1 = H2;
    }
    if (H1 - 80 > G1 && 2 * Table[1].Score > Table[0].Score) {
        std::swap(Table[0].Phase, Table[1].Phase);
        G1 = (Table[1].Phase - Table[0].Phase + P) % P;
        H1 = P - G1;
    }
    if (H1 < 240)
        N = 1;

    for (int I = 0; I < Count; ++I) {
        TPulse& X = Pulse(I);
        const int Phase = X.GridPosition % P;
        if (CircularDistance(Phase, Table[0].Phase, P) < 100) {
            X.OnPrimary = true;
            X.OffGrid = false;
        } else {
            X.OnPrimary = false;
            X.OffGrid = !(N > 1 && CircularDistance(Phase, Table[1].Phase, P) < 100);
        }
    }

    int First = -1, Last = -1, Length = 0;
    bool Stopped = false, HaveLastPos = false;
    int LastPos = 0;
    for (int I = 0; I < Count && !Stopped; ++I) {
        const TPulse& X = Pulse(I);
        if (X.OffGrid)
            continue;
        if (First < 0)
            First = I;
        if (HaveLastPos && X.GridPosition - LastPos > P + 150) {
            if (Length > 1) {
                Stopped = true;
            } else {
                First = I;
                Length = 0;
            }
        }
        LastPos = X.GridPosition;
        HaveLastPos = true;
        ++Length;
        Last = I;
    }
    // No click on any phase of the grid: nothing to count.
    if (First < 0) {
        Digit = '-';
        return true;
    }

    {
        int OnPrimaryCount = 0, WithoutSecond = 0;
        for (int I = First; I < Last; ++I)
            if (Pulse(I).OnPrimary) {
                ++OnPrimaryCount;
                if (Pulse(I).MinorPosition == -2)
                    ++WithoutSecond;
            }
        if (OnPrimaryCount > 2)
            DoubtSinglePulse = WithoutSecond >= 0.8 * OnPrimaryCount;
    }

    if (Length > 2) {
        int Earliest = -1;
        for (int J = Last - 1;
             J >= First && !Pulse(J).OffGrid && Pulse(J).OnPrimary != Pulse(Last).OnPrimary; --J)
            Earliest = J;
        if (Earliest >= 0 && Pulse(Last).Peak - Pulse(Earliest).Peak < 200) {
            --Last;
            --Length;
            Stopped = true;
        }
    }
    if (Last == Count - 1 && Last >= 1 && DoubtSinglePulse && !Pulse(Last - 1).OffGrid &&
        Pulse(Last).MeanLevel * 1.4 < Pulse(Last - 1).MeanLevel) {
        --Last;
        --Length;
        Stopped = true;
    }
    while (Length > 2 && First < Last && !Pulse(First).OnPrimary) {
        ++First;
        --Length;
    }

    Begin = Pulse(First).Peak;
    if (Stopped)
        End = Pulse(Last).End;
    // A run trimmed to a single click (or none) counts nothing.
    if (Length <= 1) {
        Digit = '-';
        return true;
    }
    int Pulses10 = 1;
    bool Paired = false;
    bool Phase = Pulse(First).OnPrimary;
    int PreviousGrid = Pulse(First).GridPosition;
    for (int I = First + 1; I <= Last; ++I) {
        const TPulse& X = Pulse(I);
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
        } else if (X.GridPosition - PreviousGrid > P - 150) {
            ++Pulses10;
        }
        PreviousGrid = X.GridPosition;
    }
    Pulses10 = std::min(Pulses10, 10);
    Digit = static_cast<char>('0' + Pulses10 % 10);
    PairSpacing = G1;
    Period = P;
    return true;
}

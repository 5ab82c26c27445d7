// Wide touch-tone reception: a DTMF receiver for what real telephones send
// on real lines, used when a run's reception is wide.
//
// How it works. The samples are cut into blocks of 102 samples (12.75 ms)
// on a grid of the absolute stream position, so that a search started again
// anywhere sees the same blocks. Each block is measured on its own: Goertzel
// filters at the eight DTMF frequencies (the 1633 Hz column included) over
// the block tapered at its edges (a tenth of it each side, so that a loud
// tone's far sidelobes do not swamp a quiet tone of the other group), with
// the block's mean taken out, giving each tone's energy and phase. A block
// holds a key when it passes every check, cheapest first:
//
//  - the strongest row and the strongest column tone each stand 6 dB over
//    the other tones of their group, beyond what the other group's tone
//    leaks into them, and over a floor far below any line level (-50 dBFS
//    per tone; there is no other absolute threshold);
//  - twist: the column tone at most 17 dB over the row tone, the row tone
//    at most 11 dB over the column tone (telephones send up to +16 and -10;
//    the window leaves a dB of measuring error on both sides);
//  - stray energy: the block is band-passed to the touch-tone band
//    (550-1850 Hz) and what the two tones do not explain is stray energy
//    (noise, speech). The pair must hold six times the stray, and each tone
//    must stand 10 dB over the stray's share of one Goertzel bin. Energy
//    outside the band (speech's low formants, hum) does not count;
//  - second harmonics: neither tone has more energy at twice its frequency
//    than a tenth of its own, beyond what the pair itself leaks there.
//
// Blocks then form runs. A run of one key goes on while the key's tones stay
// present. A block counts as checked when it holds the key and both tones'
// phases advanced from the previous block as tones within 1.5 % (+2 Hz of
// measuring noise) of their nominal frequencies do, the offset taken over
// the last two pairs of blocks and drifting by no more than 6 Hz from one
// reading to the next: speech's harmonics glide. A block that holds the key
// without passing that goes on with the run; interference that leaves the
// tones at level is bridged for a few blocks. The run ends where either tone
// dips 4.5 dB under its recent level for two blocks (a key pressed again
// after a pause; a row tone that rings on through the pause dips too), or
// where the stream ends. A run is a key when it holds at least two checked
// blocks and its tone, measured as the sum of each block's amplitude
// relative to the run's peak (the blocks at either edge counted by the part
// of them the tone fills), lasts 30 ms or more: 40 ms tones are heard,
// 20 ms tones are not.
//
// Edges. A key starts and stops: within four blocks of the run, on at least
// one side, the pair's energy at the key's frequencies rises from or falls
// to 14 dB under the run's peak (or one tone's by 20 dB, the pair's by at
// least 10: a row tone that rings on through a pause). Music and song
// sustain their partials, and a row and a column frequency that sound alone
// for a moment (a chord's other partial pausing, a sung vowel) rise and
// fall with no such edge. Where the data does not reach four blocks beside
// the run the key stands.
//
// Echoes and tails. A line with echo returns each key 20 to 40 dB down a few
// hundred milliseconds later, and a key's tones may decay slowly after the
// key is let go, the run ending on the dip and a quieter run starting: the
// same key again, 5 dB or more under it. A run of the key just reported
// that starts within 450 ms of that key's end with a peak 4 dB or more
// under the key's is its echo or tail, not a press: it is skipped. A key
// pressed again sounds as loud as before, however short the pause.
//
// Everything is measured per block from the block's samples alone; the
// state of a search lives in locals and the two blocks kept in the object,
// and the last keys reported are remembered for the echo test. Nothing is
// allocated after construction.
#include "WideToneRecognition.h"

#include "VectorPaths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double SampleRateHz = 8000.0;
constexpr double TwoPi = 6.283185307179586;
constexpr int N = TWideToneReceiver::BlockSamples;
constexpr double ToneHz[TWideToneReceiver::ToneCount] = {697,  770,  852,  941,
                                                         1209, 1336, 1477, 1633};
constexpr char Keys[4][4] = {
    {'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};

double Power(double Db) {
    return std::pow(10.0, Db / 10.0);
}

// Energy over a block of a sine of the given peak dBFS, in sample units.
double BlockEnergyOfSine(double PeakDbfs) {
    double Amplitude = 32768.0 * std::pow(10.0, PeakDbfs / 20.0);
    return Amplitude * Amplitude * N / 2.0;
}

const double FloorEnergy = BlockEnergyOfSine(-50.0);
const double GroupMarginRatio = Power(6.0);
const double HighOverLowLimit = Power(17.0);
const double LowOverHighLimit = Power(11.0);
constexpr double PairOverStray = 6.0;
constexpr double StrayTolerance = 0.1;
// A Goertzel bin (8000 / 102 Hz) against the filtered band's noise width.
constexpr double BinShareOfBand = (SampleRateHz / N) / 1400.0;
constexpr double ToneOverBinNoise = 10.0; // 10 dB
constexpr double HarmonicShare = 0.1;     // -10 dB
constexpr double LeakAllowance = 1.25;    // amplitude factor on the computed leak
constexpr double HarmonicNoiseAllowance = 4.0;
constexpr double FrequencyTolerance = 0.015;
constexpr double FrequencySlackHz = 2.0;
constexpr double MaxDriftHz = 6.0; // between consecutive pairs of blocks
const double DipRatio = Power(-4.5);
const double ReferenceDecay = Power(-0.5); // per block: the recent level follows slow fades
constexpr int DipBlocksToEnd = 2;
constexpr int MaxBridgedBlocks = 6;
constexpr int MinCheckedBlocks = 2;
constexpr double MinToneSamples = 240.0; // 30 ms
constexpr double BandLowHz = 550.0, BandHighHz = 1850.0;
constexpr long long EchoWindow = 3600;      // 450 ms after a key's end, samples
constexpr int EdgeBlocks = 4;               // blocks looked at beside a run
const double PairEdge = Power(14.0);        // the pair's rise or fall at one edge
const double ToneEdge = Power(20.0);        // or one tone's,
const double RingingPairEdge = Power(10.0); // with the pair's at least this
const double EchoUnderKey = Power(-4.0);    // an echo's or tail's peak under its key

// RBJ biquads, normalised: b0 b1 b2 a1 a2.
void HighPass(double Hz, double* C) {
    double W = TwoPi * Hz / SampleRateHz, Alpha = std::sin(W) / (2.0 * std::sqrt(0.5));
    double A0 = 1.0 + Alpha, Cw = std::cos(W);
    C[0] = (1.0 + Cw) / 2.0 / A0;
    C[1] = -(1.0 + Cw) / A0;
    C[2] = C[0];
    C[3] = -2.0 * Cw / A0;
    C[4] = (1.0 - Alpha) / A0;
}
void LowPass(double Hz, double* C) {
    double W = TwoPi * Hz / SampleRateHz, Alpha = std::sin(W) / (2.0 * std::sqrt(0.5));
    double A0 = 1.0 + Alpha, Cw = std::cos(W);
    C[0] = (1.0 - Cw) / 2.0 / A0;
    C[1] = (1.0 - Cw) / A0;
    C[2] = C[0];
    C[3] = -2.0 * Cw / A0;
    C[4] = (1.0 - Alpha) / A0;
}

// The block's taper: flat with half-cosine edges over a tenth of the block
// at each end. Far sidelobes fall fast (a loud column tone no longer swamps
// a row tone 16 dB under it), while the main lobe stays narrow enough to
// tell the rows apart.
constexpr double TaperShare = 0.2;
double Taper(int I) {
    const double Edge = TaperShare * N;
    const double Distance = std::min(I + 0.5, N - I - 0.5);
    return Distance >= Edge ? 1.0 : 0.5 - 0.5 * std::cos(TwoPi / 2 * Distance / Edge);
}
double TaperSum() {
    double Sum = 0;
    for (int I = 0; I < N; ++I)
        Sum += Taper(I);
    return Sum;
}
// Tone energy over a block from a tapered Goertzel output: a sine of
// amplitude A gives A*A*N/2, as the untapered block holds.
const double EnergyScale = 2.0 * N / (TaperSum() * TaperSum());

// Energy of a tapered Goertzel filter at Hz over a block of X.
double GoertzelEnergy(const double* X, double Hz) {
    const double W = TwoPi * Hz / SampleRateHz, Coefficient = 2.0 * std::cos(W);
    double S1 = 0, S2 = 0;
    for (int I = 0; I < N; ++I) {
        double S0 = X[I] * Taper(I) + Coefficient * S1 - S2;
        S2 = S1;
        S1 = S0;
    }
    double Re = S1 - S2 * std::cos(W), Im = S2 * std::sin(W);
    return (Re * Re + Im * Im) * EnergyScale;
}

double Wrap(double Phase) {
    Phase = std::fmod(Phase, TwoPi);
    if (Phase > TwoPi / 2)
        Phase -= TwoPi;
    if (Phase < -TwoPi / 2)
        Phase += TwoPi;
    return Phase;
}

// The Goertzel filters of all eight tones over Count (1 to MaxGroup)
// consecutive blocks at once: each block's eight filters are the eight lanes
// of one vector, and the blocks' recurrences, independent of each other, keep
// the processor's arithmetic units busy where one block alone waits on its
// chain. Every lane performs the scalar Measure's operations in its order
// (x + c * s1 - s2, the mean taken out as (s1 - s2 cos) - mean ones), so the
// results are its bits. Out receives per block Re, Im, Energy, 8 floats each.
using TToneLanes = float __attribute__((vector_size(8 * sizeof(float))));
constexpr int MaxGroup = 8;

struct TGoertzelTables {
    const float* Taper;
    const float *Coefficient, *Cosine, *Sine, *OnesRe, *OnesIm;
    float EnergyScale;
};

template <int Count>
__attribute__((always_inline)) inline void MeasureGroupOf(const short* Samples,
                                                          const TGoertzelTables& T, float* Out) {
    TToneLanes C, S1[Count] = {}, S2[Count] = {};
    std::memcpy(&C, T.Coefficient, sizeof C);
    float Sum[Count] = {};
    for (int I = 0; I < N; ++I) {
        const float Taper = T.Taper[I];
        for (int G = 0; G < Count; ++G) {
            const float Sample = Samples[G * N + I];
            Sum[G] += Sample;
            const float X = Sample * Taper;
            const TToneLanes S0 = X + C * S1[G] - S2[G];
            S2[G] = S1[G];
            S1[G] = S0;
        }
    }
    TToneLanes Cosine, Sine, OnesRe, OnesIm;
    std::memcpy(&Cosine, T.Cosine, sizeof Cosine);
    std::memcpy(&Sine, T.Sine, sizeof Sine);
    std::memcpy(&OnesRe, T.OnesRe, sizeof OnesRe);
    std::memcpy(&OnesIm, T.OnesIm, sizeof OnesIm);
    for (int G = 0; G < Count; ++G) {
        const float Mean = Sum[G] * (1.0f / N);
        const TToneLanes Re = S1[G] - S2[G] * Cosine - Mean * OnesRe;
        const TToneLanes Im = S2[G] * Sine - Mean * OnesIm;
        const TToneLanes Energy = (Re * Re + Im * Im) * T.EnergyScale;
        std::memcpy(Out + 24 * G, &Re, sizeof Re);
        std::memcpy(Out + 24 * G + 8, &Im, sizeof Im);
        std::memcpy(Out + 24 * G + 16, &Energy, sizeof Energy);
    }
}

ORVANE_VECTOR_CLONES
void MeasureGroup(const short* Samples, int Count, const TGoertzelTables& T, float* Out) {
    switch (Count) {
    case 8:
        return MeasureGroupOf<8>(Samples, T, Out);
    case 7:
        return MeasureGroupOf<7>(Samples, T, Out);
    case 6:
        return MeasureGroupOf<6>(Samples, T, Out);
    case 5:
        return MeasureGroupOf<5>(Samples, T, Out);
    case 4:
        return MeasureGroupOf<4>(Samples, T, Out);
    case 3:
        return MeasureGroupOf<3>(Samples, T, Out);
    case 2:
        return MeasureGroupOf<2>(Samples, T, Out);
    default:
        return MeasureGroupOf<1>(Samples, T, Out);
    }
}

} // namespace

TWideToneReceiver::TWideToneReceiver() : TWideToneReceiver(Digitdetector::ScalarPaths()) {}

TWideToneReceiver::TWideToneReceiver(bool Scalar) : TWideToneReceiver(Prototype()) {
    FScalar = Scalar;
}

const TWideToneReceiver& TWideToneReceiver::Prototype() {
    static const TWideToneReceiver Computed{TComputeTag{}};
    return Computed;
}

TWideToneReceiver::TWideToneReceiver(TComputeTag) : FScalar(false) {
    static_assert(AheadBlocks == MaxGroup);
    HighPass(BandLowHz, FBand[0]);
    for (int I = 0; I < N; ++I)
        FTaper[I] = static_cast<float>(Taper(I));
    LowPass(BandHighHz, FBand[1]);
    double Ones[N], Tone[N];
    for (int I = 0; I < N; ++I)
        Ones[I] = 1.0;
    for (int K = 0; K < ToneCount; ++K) {
        const double W = TwoPi * ToneHz[K] / SampleRateHz;
        FCoefficient[K] = static_cast<float>(2.0 * std::cos(W));
        FCosine[K] = static_cast<float>(std::cos(W));
        FSine[K] = static_cast<float>(std::sin(W));
        FAdvance[K] = Wrap(W * N);
        double S1 = 0, S2 = 0;
        for (int I = 0; I < N; ++I) {
            double S0 = Ones[I] * Taper(I) + 2.0 * std::cos(W) * S1 - S2;
            S2 = S1;
            S1 = S0;
        }
        FOnesRe[K] = static_cast<float>(S1 - S2 * std::cos(W));
        FOnesIm[K] = static_cast<float>(S2 * std::sin(W));
        const double H = 2.0 * ToneHz[K];
        FHarmonicCoefficient[K] = 2.0 * std::cos(TwoPi * H / SampleRateHz);
        FHarmonicCosine[K] = std::cos(TwoPi * H / SampleRateHz);
        FHarmonicSine[K] = std::sin(TwoPi * H / SampleRateHz);
    }
    // The band filter's power gain at each tone, and each tone's leak into
    // every second-harmonic probe, both as a block sees them: over a few
    // phases and over the frequency tolerance, the largest.
    short Block[N];
    for (int K = 0; K < ToneCount; ++K) {
        double GainSum = 0;
        int GainCount = 0;
        for (int J = 0; J < ToneCount; ++J)
            FHarmonicLeak[K][J] = FToneLeak[K][J] = 0;
        for (double Deviation : {-0.02, 0.0, 0.02})
            for (int P = 0; P < 4; ++P) {
                for (int I = 0; I < N; ++I) {
                    Tone[I] =
                        10000.0 * std::sin(TwoPi * ToneHz[K] * (1 + Deviation) * I / SampleRateHz +
                                           P * TwoPi / 8);
                    Block[I] = static_cast<short>(std::lround(Tone[I]));
                }
                const double Energy = 10000.0 * 10000.0 * N / 2.0;
                GainSum += BandEnergy(Block) / Energy;
                ++GainCount;
                for (int J = 0; J < ToneCount; ++J) {
                    FHarmonicLeak[K][J] = std::max(FHarmonicLeak[K][J],
                                                   GoertzelEnergy(Tone, 2.0 * ToneHz[J]) / Energy);
                    if (J != K)
                        FToneLeak[K][J] =
                            std::max(FToneLeak[K][J], GoertzelEnergy(Tone, ToneHz[J]) / Energy);
                }
            }
        FBandGain[K] = GainSum / GainCount;
    }
}

bool TWideToneReceiver::HasAnEdge(const short* Samples, int Limit, int RunStart, int AfterRun,
                                  int Row, int Column, const double* TonePeak) {
    // Each tone's least energy in the blocks beside the run, before and
    // after it (the block next to each edge may still hold part of it).
    double Least[2][2] = {{-1, -1}, {-1, -1}};
    auto Look = [&](int Side, int At) {
        Measure(Samples + At, FEdgeProbe);
        const double Energy[2] = {FEdgeProbe.Energy[Row], FEdgeProbe.Energy[Column]};
        for (int T = 0; T < 2; ++T)
            Least[Side][T] = Least[Side][T] < 0 ? Energy[T] : std::min(Least[Side][T], Energy[T]);
    };
    for (int K = 2; K <= EdgeBlocks + 1 && RunStart - K * N >= 0; ++K)
        Look(0, RunStart - K * N);
    for (int K = 1; K <= EdgeBlocks && AfterRun + (K + 1) * N <= Limit; ++K)
        Look(1, AfterRun + K * N);
    // Where the data does not reach far enough to tell, the key stands.
    if (Least[0][0] < 0 || Least[1][0] < 0)
        return true;
    const double PeakPair = TonePeak[0] + TonePeak[1];
    for (int Side = 0; Side < 2; ++Side) {
        const double LeastPair = Least[Side][0] + Least[Side][1];
        if (PeakPair >= PairEdge * LeastPair)
            return true;
        // A row tone that rings on through a pause hides the pair's edge,
        // not the column tone's.
        for (int T = 0; T < 2; ++T)
            if (TonePeak[T] >= ToneEdge * Least[Side][T] && PeakPair >= RingingPairEdge * LeastPair)
                return true;
    }
    return false;
}

void TWideToneReceiver::Reset() {
    for (TRecentKey& Recent : FRecent)
        Recent = TRecentKey{};
    FRecentNext = 0;
}

bool TWideToneReceiver::IsEchoOfRecentKey(char Key, double Peak, long long Begin) const {
    for (const TRecentKey& Recent : FRecent)
        if (Recent.Key == Key && Begin >= Recent.Begin && Begin <= Recent.End + EchoWindow &&
            Peak <= Recent.Peak * EchoUnderKey)
            return true;
    return false;
}

void TWideToneReceiver::Remember(char Key, double Peak, long long Begin, long long End) {
    FRecent[FRecentNext] = {Key, Peak, Begin, End};
    FRecentNext = (FRecentNext + 1) % RecentKeys;
}

void TWideToneReceiver::Measure(const short* Samples, TBlock& Block) {
    if (FScalar) {
        MeasureScalar(Samples, Block);
        return;
    }
    const TGoertzelTables Tables{
        FTaper, FCoefficient, FCosine, FSine, FOnesRe, FOnesIm, static_cast<float>(EnergyScale)};
    float Out[3 * ToneCount];
    MeasureGroup(Samples, 1, Tables, Out);
    std::memcpy(Block.Re, Out, sizeof Block.Re);
    std::memcpy(Block.Im, Out + ToneCount, sizeof Block.Im);
    std::memcpy(Block.Energy, Out + 2 * ToneCount, sizeof Block.Energy);
    Block.Row = -1;
    Block.Column = -1;
    Block.Key = ' ';
}

void TWideToneReceiver::MeasureAhead(const short* Samples, int Position, int Limit, TBlock& Block) {
    if (FScalar) {
        MeasureScalar(Samples + Position, Block);
        return;
    }
    int Index = (Position - FAheadFirst) / N;
    if (FAheadCount == 0 || Position < FAheadFirst || (Position - FAheadFirst) % N != 0 ||
        Index >= FAheadCount) {
        const TGoertzelTables Tables{FTaper,
                                     FCoefficient,
                                     FCosine,
                                     FSine,
                                     FOnesRe,
                                     FOnesIm,
                                     static_cast<float>(EnergyScale)};
        FAheadFirst = Position;
        FAheadCount = std::clamp((Limit - Position) / N, 1, AheadBlocks);
        MeasureGroup(Samples + Position, FAheadCount, Tables, &FAhead[0][0]);
        Index = 0;
    }
    std::memcpy(Block.Re, FAhead[Index], sizeof Block.Re);
    std::memcpy(Block.Im, FAhead[Index] + ToneCount, sizeof Block.Im);
    std::memcpy(Block.Energy, FAhead[Index] + 2 * ToneCount, sizeof Block.Energy);
    Block.Row = -1;
    Block.Column = -1;
    Block.Key = ' ';
}

void TWideToneReceiver::MeasureBlocks(const short* Samples, int Count, float* Out) {
    FAheadCount = 0;
    for (int B = 0; B < Count; ++B) {
        TBlock Block;
        MeasureAhead(Samples, B * N, Count * N, Block);
        float* To = Out + B * 3 * ToneCount;
        std::memcpy(To, Block.Re, sizeof Block.Re);
        std::memcpy(To + ToneCount, Block.Im, sizeof Block.Im);
        std::memcpy(To + 2 * ToneCount, Block.Energy, sizeof Block.Energy);
    }
}

void TWideToneReceiver::MeasureScalar(const short* Samples, TBlock& Block) {
    float S1[ToneCount] = {}, S2[ToneCount] = {};
    float Sum = 0;
    for (int I = 0; I < N; ++I) {
        Sum += Samples[I];
        const float X = Samples[I] * FTaper[I];
        for (int K = 0; K < ToneCount; ++K) {
            const float S0 = X + FCoefficient[K] * S1[K] - S2[K];
            S2[K] = S1[K];
            S1[K] = S0;
        }
    }
    const float Mean = Sum * (1.0f / N);
    for (int K = 0; K < ToneCount; ++K) {
        const float Re = S1[K] - S2[K] * FCosine[K] - Mean * FOnesRe[K];
        const float Im = S2[K] * FSine[K] - Mean * FOnesIm[K];
        Block.Re[K] = Re;
        Block.Im[K] = Im;
        Block.Energy[K] = (Re * Re + Im * Im) * static_cast<float>(EnergyScale);
    }
    Block.Row = -1;
    Block.Column = -1;
    Block.Key = ' ';
}

double TWideToneReceiver::BandEnergy(const short* Samples) {
    double Sum = 0;
    for (int I = 0; I < N; ++I)
        Sum += Samples[I];
    const double Mean = Sum / N;
    // Started as if the block's first value had stood forever: a slow swing
    // (hum, the loop current) leaves no step for the high-pass to ring on.
    const double* H = FBand[0];
    const double* L = FBand[1];
    double Hx1 = Samples[0] - Mean, Hx2 = Hx1, Hy1 = 0, Hy2 = 0;
    double Ly1 = 0, Ly2 = 0, Lx1 = 0, Lx2 = 0;
    double Energy = 0;
    for (int I = 0; I < N; ++I) {
        const double X = Samples[I] - Mean;
        const double Hy = H[0] * X + H[1] * Hx1 + H[2] * Hx2 - H[3] * Hy1 - H[4] * Hy2;
        Hx2 = Hx1;
        Hx1 = X;
        Hy2 = Hy1;
        Hy1 = Hy;
        const double Ly = L[0] * Hy + L[1] * Lx1 + L[2] * Lx2 - L[3] * Ly1 - L[4] * Ly2;
        Lx2 = Lx1;
        Lx1 = Hy;
        Ly2 = Ly1;
        Ly1 = Ly;
        Energy += Ly * Ly;
    }
    return Energy;
}

double TWideToneReceiver::ProbeEnergy(const short* Samples, int Probe) {
    double S1 = 0, S2 = 0;
    for (int I = 0; I < N; ++I) {
        const double S0 = Samples[I] * FTaper[I] + FHarmonicCoefficient[Probe] * S1 - S2;
        S2 = S1;
        S1 = S0;
    }
    const double Re = S1 - S2 * FHarmonicCosine[Probe], Im = S2 * FHarmonicSine[Probe];
    return (Re * Re + Im * Im) * EnergyScale;
}

// The block's key by the checks that need no other block.
void TWideToneReceiver::Classify(const short* Samples, TBlock& Block) {
    const float* E = Block.Energy;
    int Row = 0, Column = 4;
    for (int K = 1; K < 4; ++K)
        if (E[K] > E[Row])
            Row = K;
    for (int K = 5; K < 8; ++K)
        if (E[K] > E[Column])
            Column = K;
    const double Er = E[Row], Ec = E[Column];
    if (Er < FloorEnergy || Ec < FloorEnergy)
        return;
    if (Ec > Er * HighOverLowLimit || Er > Ec * LowOverHighLimit)
        return;
    // Every other tone of a group stays 6 dB under the group's tone, beyond
    // what the other group's tone leaks into it (a loud column tone's
    // sidelobes reach the row filters, and the other way round).
    const double RowShare = std::sqrt(Er / GroupMarginRatio);
    const double ColumnShare = std::sqrt(Ec / GroupMarginRatio);
    for (int K = 0; K < 4; ++K)
        if (K != Row &&
            std::sqrt(E[K]) > RowShare + LeakAllowance * std::sqrt(FToneLeak[Column][K] * Ec))
            return;
    for (int K = 4; K < 8; ++K)
        if (K != Column &&
            std::sqrt(E[K]) > ColumnShare + LeakAllowance * std::sqrt(FToneLeak[Row][K] * Er))
            return;

    // The band filter's gain at a tone is known only within a few per cent
    // (it depends on the tone's phase in the block): a tenth of the pair's
    // energy is not counted as stray.
    const double Stray = std::max(0.0, BandEnergy(Samples) - FBandGain[Row] * Er -
                                           FBandGain[Column] * Ec - StrayTolerance * (Er + Ec));
    const double BinNoise = Stray * BinShareOfBand;
    if (Er + Ec <= PairOverStray * Stray)
        return;
    if (std::min(Er, Ec) < ToneOverBinNoise * BinNoise)
        return;

    for (int Tone : {Row, Column}) {
        const double Allowed = std::sqrt(HarmonicShare * E[Tone]) +
                               LeakAllowance * (std::sqrt(FHarmonicLeak[Row][Tone] * Er) +
                                                std::sqrt(FHarmonicLeak[Column][Tone] * Ec)) +
                               std::sqrt(HarmonicNoiseAllowance * BinNoise);
        if (ProbeEnergy(Samples, Tone) > Allowed * Allowed)
            return;
    }
    Block.Row = Row;
    Block.Column = Column;
    Block.Key = Keys[Row][Column - 4];
}

namespace {

// How far (Hz) a tone's frequency lies from the filter's, from the phase it
// advanced between two consecutive blocks.
double OffsetHz(float ARe, float AIm, float BRe, float BIm, double Advance) {
    const double Re = static_cast<double>(BRe) * ARe + static_cast<double>(BIm) * AIm;
    const double Im = static_cast<double>(BIm) * ARe - static_cast<double>(BRe) * AIm;
    return Wrap(std::atan2(Im, Re) - Advance) / (TwoPi * N) * SampleRateHz;
}

} // namespace

bool TWideToneReceiver::Detect(int& Begin, int& End, char& Digit, const short* Samples, int Length,
                               int StreamOffset, bool StreamEnds) {
    const int From = std::max(Begin, 0);
    const int Limit = std::min(End, Length);
    if (Limit < From || Limit - From < MinStretch)
        return false;
    const std::int64_t Absolute = static_cast<std::int64_t>(StreamOffset) + From;
    const int Lead = static_cast<int>(((N - Absolute % N) % N + N) % N);
    const int SearchStart = From + Lead;
    FAheadCount = 0; // Samples may differ from the last call's

    int Position = SearchStart;
    for (;;) {
        // One scan for a run, from Position.
        bool InRun = false;
        char Key = ' ';
        int Row = 0, Column = 0;
        int RunStart = 0, LastGood = 0;
        int Checked = 0, Dips = 0, Bridged = 0;
        double Reference[2] = {0, 0}, Peak = 0, TonePeak[2] = {0, 0};
        bool HaveOffsets = false, HaveSmoothed = false;
        double LastOffsets[2] = {0, 0}, LastSmoothed[2] = {0, 0};
        // The run's blocks' amplitudes relative to its peak so far (rescaled
        // when the peak rises); Pending holds bridged or dipped blocks'
        // until a good block confirms them.
        double Amplitudes = 0, Pending = 0, PreEdgeEnergy = -1;
        TBlock* Previous = nullptr;
        int Slot = 0;
        auto Fraction = [&](const TBlock& B) {
            const double Pair = static_cast<double>(B.Energy[Row]) + B.Energy[Column];
            return Peak > 0 ? std::min(1.0, std::sqrt(Pair / Peak)) : 0.0;
        };
        auto Close = [&](bool HavePostEdge, const TBlock* PostEdge) {
            double Effective = Amplitudes * N;
            if (PreEdgeEnergy >= 0)
                Effective += std::min(1.0, std::sqrt(PreEdgeEnergy / Peak)) * N;
            if (HavePostEdge)
                Effective += Fraction(*PostEdge) * N;
            return Checked >= MinCheckedBlocks && Effective >= MinToneSamples;
        };
        for (; Position + N <= Limit; Position += N) {
            TBlock& Block = FBlocks[Slot];
            Slot ^= 1;
            const short* At = Samples + Position;
            MeasureAhead(Samples, Position, Limit, Block);
            Classify(At, Block);
            if (!InRun) {
                if (Block.Key != ' ') {
                    InRun = true;
                    Key = Block.Key;
                    Row = Block.Row;
                    Column = Block.Column;
                    RunStart = LastGood = Position;
                    Checked = 1;
                    Reference[0] = Block.Energy[Row];
                    Reference[1] = Block.Energy[Column];
                    Peak = Reference[0] + Reference[1];
                    TonePeak[0] = Reference[0];
                    TonePeak[1] = Reference[1];
                    Amplitudes = 1.0;
                    PreEdgeEnergy = Previous ? static_cast<double>(Previous->Energy[Row]) +
                                                   Previous->Energy[Column]
                                             : -1;
                }
                Previous = &Block;
                continue;
            }
            const double Er = Block.Energy[Row], Ec = Block.Energy[Column];
            const bool Present = Er >= Reference[0] * DipRatio && Ec >= Reference[1] * DipRatio;
            // A key's tones hold their frequencies: each within the tolerance,
            // and each as it was over the blocks before (speech's harmonics
            // glide). The offset is taken over the last two pairs of blocks:
            // a loud tone of the other group, leaking in, makes one pair's
            // reading swing to either side.
            const double Offsets[2] = {OffsetHz(Previous->Re[Row], Previous->Im[Row], Block.Re[Row],
                                                Block.Im[Row], FAdvance[Row]),
                                       OffsetHz(Previous->Re[Column], Previous->Im[Column],
                                                Block.Re[Column], Block.Im[Column],
                                                FAdvance[Column])};
            bool Steady = Block.Key == Key;
            double Smoothed[2];
            for (int T = 0; T < 2; ++T) {
                const double Hz = ToneHz[T == 0 ? Row : Column];
                Smoothed[T] = HaveOffsets ? (Offsets[T] + LastOffsets[T]) / 2 : Offsets[T];
                Steady =
                    Steady && std::fabs(Smoothed[T]) <= FrequencyTolerance * Hz + FrequencySlackHz;
                Steady = Steady &&
                         (!HaveSmoothed || std::fabs(Smoothed[T] - LastSmoothed[T]) <= MaxDriftHz);
            }
            HaveSmoothed = HaveOffsets;
            HaveOffsets = true;
            for (int T = 0; T < 2; ++T) {
                LastOffsets[T] = Offsets[T];
                LastSmoothed[T] = Smoothed[T];
            }
            if (Present && Steady) {
                const double Pair = Er + Ec;
                if (Pair > Peak) {
                    const double Scale = std::sqrt(Peak / Pair);
                    Amplitudes *= Scale;
                    Pending *= Scale;
                    Peak = Pair;
                }
                Amplitudes += Pending + Fraction(Block);
                Pending = 0;
                TonePeak[0] = std::max(TonePeak[0], Er);
                TonePeak[1] = std::max(TonePeak[1], Ec);
                ++Checked;
                Dips = Bridged = 0;
                LastGood = Position;
                Reference[0] = std::max(Er, Reference[0] * ReferenceDecay);
                Reference[1] = std::max(Ec, Reference[1] * ReferenceDecay);
            } else if (Present && Block.Key == Key) {
                // The key goes on, its frequencies blurred for a moment.
                Pending += Fraction(Block);
                Dips = 0;
            } else if (Present && Block.Key == ' ' && ++Bridged <= MaxBridgedBlocks) {
                Pending += Fraction(Block);
                Dips = 0;
            } else if (!Present && ++Dips < DipBlocksToEnd) {
                Pending += Fraction(Block);
            } else {
                break; // over at the first block after its last good one
            }
            Previous = &Block;
        }
        if (!InRun) {
            Digit = ' ';
            End = Position;
            return true;
        }
        const bool Ended = Position + N <= Limit;
        if (!Ended && !StreamEnds) {
            Digit = Key;
            Begin = PreEdgeEnergy >= 0 ? RunStart - N : RunStart;
            return false;
        }
        // The block right after the run, when there is one: it still holds
        // the tail of a tone that stopped within it.
        const int AfterRun = LastGood + N;
        const bool HavePostEdge = AfterRun + N <= Limit;
        if (HavePostEdge)
            MeasureAhead(Samples, AfterRun, Limit, FBlocks[Slot]);
        const long long StreamBegin = static_cast<long long>(StreamOffset) + RunStart;
        if (Close(HavePostEdge, &FBlocks[Slot]) && !IsEchoOfRecentKey(Key, Peak, StreamBegin) &&
            HasAnEdge(Samples, Limit, RunStart, AfterRun, Row, Column, TonePeak)) {
            Remember(Key, Peak, StreamBegin, static_cast<long long>(StreamOffset) + AfterRun);
            Digit = Key;
            Begin = RunStart;
            End = AfterRun;
            return true;
        }
        // Too short, or an echo: scan again from where the run stopped
        // being good.
        Position = AfterRun;
        if (Position + N > Limit) {
            Digit = ' ';
            End = Position;
            return true;
        }
    }
}

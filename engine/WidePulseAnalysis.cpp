// Rotary (pulse) digits as real lines deliver them: the detector's wide
// reception. The classic analysis reads clicks through absolute levels and
// swings; on real lines the clicks may be quiet, ring, sound like a short
// burst of noise, ride on mains hum, line noise or the slow swing of the loop
// current leaking into the audio, and come at 7 to 13 pulses per second.
//
// How it works:
//
//  - Front end. A fourth-order Butterworth high-pass at 400 Hz (two biquads)
//    removes DC, the loop current's step and its slow decay, and mains hum
//    at 50/60 Hz with its low harmonics; what a click has above 400 Hz (its
//    edge, its ringing, its burst) passes. The envelope is the RMS of the
//    filtered line over the last 8 samples (1 ms). Under it a noise floor
//    follows about the 80th percentile of the envelope (it falls 0.2 % and
//    rises 0.8 % per sample, but only 0.02 % while a click sounds), so clicks
//    stand out against the line's own noise and the rest of its hum rather
//    than against an absolute level. Envelope and floor are kept by
//    absolute stream position in a history of 2^17 samples, and each sample
//    is filtered once, in stream order: chunks overlap, but every measure
//    belongs to its position, whatever lengths the supplier hands out. At a
//    stream's start the floor is seeded from the 80th percentile of its
//    first 300 ms.
//
//  - Clicks. An event begins where the envelope exceeds 3 times the floor
//    (and -63 dBFS) and twice its value 1 ms before (the decaying tail of a
//    ring is no new click), and ends once it has stayed 3 ms under a tenth
//    of the event's peak (and half the threshold). Its onset is the first
//    position at half its peak, so loud and quiet, sharp, ringing and burst
//    clicks are all timed by their edge; its level is its energy over its
//    first 5 ms. Events less than 10 ms apart are one (a ring that dips). An
//    event longer than 50 ms is speech, music or a tone, and so is sound
//    already going on where a stretch begins.
//
//  - Trains. Events closer than 225 ms belong to one train. The train's own
//    click level (its loudest event) is measured, and events under a tenth
//    of it are dropped: thresholds scale with each recording's clicks. A
//    train with a long event, too many events, or far quieter than the
//    recording's digits so far, is no digit. Nor is one that does not
//    sound like a dial: it must follow a pause (nothing over the onset
//    threshold in the 60 ms before it), its clearest click must stand
//    11 dB over the floor and over about -52 dBFS, no event of it may last
//    over 30 ms, and the floor under its later clicks may not rise to
//    twice the floor under its first (the line falls quiet between a
//    dial's clicks; castanets, a tap and speech leave tails). An event that
//    runs on past the end of a final stretch (the onset of the tone the
//    stretch stops at) is no click.
//
//  - Comb. Trains of three or more events are fitted with a comb: for every
//    period of 600 to 1144 samples (13.3 to 7 pulses per second), in steps
//    of 8 and then of 2 around the best, and every event at least half as
//    loud as the loudest as the phase of the main clicks, the events within an
//    eighth of a period of a grid point are main clicks; the others may form
//    one second phase (the make clicks). The score adds the main clicks'
//    levels, a quarter of the second phase's, and takes off grid points left
//    empty inside the train and events neither phase explains. The best fit
//    counts its grid points from the first main click to the last. The range
//    spans less than an octave, so a train of main and make clicks at half a
//    period can never fit as one of twice the pulses.
//
//  - Short trains. Two events are two pulses when the dial's longer trains
//    had no makes and the two are alike clicks a period apart; otherwise a
//    break with a weaker make 240 to 900 samples later, or a lone click, is
//    a one-pulse train. Two-pulse trains must be as loud as the dial's
//    clicks so far, within 6 dB.
//
//  - The dialled 1. A one-pulse train proves little by itself, so it is
//    judged by what the line has shown of its dial. Each train of three or
//    more pulses teaches the dial: its click level, its break clicks'
//    length and polarity (the sign of the edge on the filtered line, when
//    at least four in five breaks agree), and its make clicks (delay and
//    level) or that it has none. The dial is known after a train of four
//    or more pulses, or after six pulses in trains of three (three clicks
//    line up by chance now and then). A one-pulse train alone in an
//    inter-digit pause (quiet for 60 ms before it, 225 ms after) is a 1
//    when it sounds like that dial: level within 6 dB, a break event no
//    more than 2.5 times as long as the dial's (alone in a pause it is
//    often shorter: no swing of earlier clicks runs into it), the same
//    polarity, and a make like the dial's where the dial has makes (none
//    where it has none). Anything else is no digit. Before the dial is
//    known the one is pending (GetOneEvidence): the detector holds it until
//    a longer train arrives and then asks IsDialsOne. A break with its make
//    that no longer train ever judged is a 1 on weak evidence when both are
//    sharp clicks (20 ms at most); a lone click without make is no digit.
//    A line whose click trains have more often been refused than taken as
//    digits (a crackle) vouches for no one-pulse train at all.
//
// All storage is allocated at construction; a chunk costs one pass of the
// filter and the envelope, a train one comb over at most 32 events.
#include "WidePulseAnalysis.h"

#include "VectorPaths.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace {

constexpr double SampleRateHz = 8000;
constexpr double HighPassHz = 400;
// Keeps the filter's state away from denormals in digital silence; the
// high-pass removes it.
constexpr double Bias = 1e-9;
constexpr int EnvelopeSamples = 8; // 1 ms
constexpr float FloorRise = 1.008f, FloorFall = 0.998f, FloorRiseInSound = 1.0002f;
constexpr float MinFloor = 1.0f;         // raw sample units
constexpr int FloorSeedSamples = 2400;   // 300 ms
constexpr float OnsetOverFloor = 3.0f;   // 9.5 dB
constexpr float MinOnset = 24.0f;        // raw units, -63 dBFS
constexpr float OnsetRise = 2.0f;        // over the envelope 1 ms before
constexpr float EndUnderPeak = 0.1f;     // -20 dB
constexpr int EndHoldSamples = 24;       // 3 ms
constexpr int StrengthSamples = 40;      // 5 ms
constexpr int MergeGap = 80;             // 10 ms
constexpr int LongEvent = 400;           // 50 ms
constexpr int TrainGap = 1800;           // 225 ms
constexpr int RestartLeadIn = 240;       // 30 ms
constexpr int ResumeAfter = 160;         // 20 ms
constexpr float WeakEvent = 0.1f;        // of the train's loudest
constexpr float QuietTrain = 0.1f;       // of the recording's click level
constexpr float ShortTrainSpread = 2.0f; // a short train's level against it
constexpr int MaxTrainEvents = TWidePulseReceiver::MaxEvents;
constexpr int MinPeriod = 600, MaxPeriod = 1144;
constexpr int CoarsePeriodStep = 8, FinePeriodStep = 2;
constexpr int MaxTrainSpan = 12 * MaxPeriod;
constexpr float MainCandidate = 0.5f; // least level of a main click's phase
constexpr float SecondWeight = 0.25f, MissingCost = 0.6f, StrayCost = 0.5f;
constexpr float MakeUnderBreak = 0.75f;  // a one-pulse train's make click
constexpr float EdgeUnderMain = 0.5f;    // a train's end click against its breaks
constexpr float AlikeLevel = 0.6f;       // a lone pair's clicks, against each other
constexpr float TrainAlikeLevel = 0.45f; // the quietest break of a train, against the loudest
constexpr int MaxClickSamples = 200;     // a lone pair's clicks, 25 ms
constexpr int MinMakeDelay = 240, MaxMakeDelay = 900;
constexpr int MakeDelaySlack = 24;
constexpr int MinPairPeriod = 560, MaxPairPeriod = 1200;
constexpr int GridSlots = 32;             // grid indices -16 .. 15 around the phase event
constexpr float BreakLengthSpread = 2.5f; // a one's break against the dial's
constexpr float PolarityAgreement = 0.8f; // of a dial's breaks, for a polarity
constexpr int PolarityReach = 16;         // 2 ms after an onset: its edge
constexpr int QuietBeforeOne = 480;       // 60 ms of pause before a one
constexpr float FloorRiseInTrain = 2.0f;  // the floor under a train's later clicks
constexpr int SharpClickSamples = 160;    // 20 ms: a click, not a syllable
constexpr int LongestClick = 240;         // 30 ms: no event of a train is longer
constexpr float MinTrainLevel = 80.0f;    // envelope units, about -52 dBFS RMS
constexpr float ClickOverFloor = 3.5f;    // 10.9 dB: a train's clearest click
constexpr int OnsetLeadIn = 48;           // 6 ms: a click's rise before its onset

struct TBiquad {
    double B0, B1, B2, A1, A2;
};

// Butterworth high-pass of order four as two sections (Q 0.5412, 1.3066).
struct THighPass {
    TBiquad Stage[2];
    THighPass() {
        const double Q[2] = {0.54119610014619701, 1.3065629648763766};
        const double W0 = 2 * M_PI * HighPassHz / SampleRateHz;
        for (int S = 0; S < 2; ++S) {
            double Alpha = std::sin(W0) / (2 * Q[S]), C = std::cos(W0), A0 = 1 + Alpha;
            Stage[S] = {(1 + C) / 2 / A0, -(1 + C) / A0, (1 + C) / 2 / A0, -2 * C / A0,
                        (1 - Alpha) / A0};
        }
    }
};

const THighPass& HighPass() {
    static const THighPass Filter;
    return Filter;
}

int FloorDiv(int A, int B) {
    int Q = A / B;
    return (A % B != 0 && (A < 0) != (B < 0)) ? Q - 1 : Q;
}

// The front end's state between chunks.
struct TFrontState {
    double Stage1[2], Stage2[2];
    double Squares[EnvelopeSamples];
    double SquareSum;
    float NoiseFloor;
};

// The front end over absolute positions [From, To) of Samples (indexed by
// absolute position), into the history: the plain per-sample loop of Feed,
// operation for operation, arranged for the processor. State lives in
// registers; the envelope's ring of squares is unrolled over aligned groups
// of eight samples, so its slots are fixed; the group's square roots are
// taken together; the floor picks among its three possible next values
// (each the same product as before) without a branch. The filter's
// recurrence stays the one serial chain.
struct TFrontRegisters {
    double S10, S11, S20, S21, Sum;
    float Floor;
};

__attribute__((always_inline)) inline double FrontStep(double X, const TBiquad& F1,
                                                       const TBiquad& F2, TFrontRegisters& R,
                                                       double& Square, double& Filtered) {
    const double Y1 = F1.B0 * X + R.S10;
    R.S10 = F1.B1 * X - F1.A1 * Y1 + R.S11;
    R.S11 = F1.B2 * X - F1.A2 * Y1;
    const double Y2 = F2.B0 * Y1 + R.S20;
    R.S20 = F2.B1 * Y1 - F2.A1 * Y2 + R.S21;
    R.S21 = F2.B2 * Y1 - F2.A2 * Y2;
    Filtered = Y2;
    const double New = Y2 * Y2;
    R.Sum += New - Square;
    Square = New;
    return R.Sum;
}

__attribute__((always_inline)) inline float EnvelopeOf(double Sum) {
    return static_cast<float>(std::sqrt(std::max(Sum, 0.0) / EnvelopeSamples));
}

// The floor's next value. Whether a level lies over the floor is noise's
// coin toss: chosen by branches, every wrong guess would throw away the
// filter's work in flight. So the floor is carried in every lane of a vector,
// and the choice is a blend: lane by lane the same products and comparison
// as the scalar loop's.
using TFloorLanes = float __attribute__((vector_size(4 * sizeof(float))));

__attribute__((always_inline)) inline TFloorLanes NextFloor(float Level, TFloorLanes Floor) {
    const TFloorLanes Levels = TFloorLanes{} + Level;
    const TFloorLanes Threshold = OnsetOverFloor * Floor;
    const TFloorLanes InSound = Floor * FloorRiseInSound, Rise = Floor * FloorRise,
                      Fall = Floor * FloorFall;
    const TFloorLanes Next = Levels > Threshold ? InSound : Levels > Floor ? Rise : Fall;
    return Next < MinFloor ? TFloorLanes{} + MinFloor : Next;
}

__attribute__((always_inline)) inline float NextFloor(float Level, float Floor) {
    return NextFloor(Level, TFloorLanes{} + Floor)[0];
}

// Whether a click may begin at a position: its envelope over the onset
// threshold, exactly as NextEvent and QuietBefore test it.
__attribute__((always_inline)) inline bool OverOnset(float Level, float Floor) {
    return Level > std::max(OnsetOverFloor * Floor, MinOnset);
}

ORVANE_VECTOR_CLONES
void RunFrontEnd(const short* Samples, int ChunkStart, long long From, long long To,
                 const TBiquad& F1, const TBiquad& F2, TFrontState& State, float* Envelope,
                 float* FloorHistory, float* FilteredHistory, std::uint64_t* OnsetBits) {
    constexpr int Mask = TWidePulseReceiver::HistorySize - 1;
    TFrontRegisters R{State.Stage1[0], State.Stage1[1], State.Stage2[0],
                      State.Stage2[1], State.SquareSum, State.NoiseFloor};
    double Squares[EnvelopeSamples];
    std::copy(State.Squares, State.Squares + EnvelopeSamples, Squares);
    auto One = [&](long long Position) {
        const int At = static_cast<int>(Position);
        double Filtered;
        const double Sum = FrontStep(Samples[Position - ChunkStart] + Bias, F1, F2, R,
                                     Squares[At & (EnvelopeSamples - 1)], Filtered);
        const float Level = EnvelopeOf(Sum);
        R.Floor = NextFloor(Level, R.Floor);
        Envelope[At & Mask] = Level;
        FloorHistory[At & Mask] = R.Floor;
        FilteredHistory[At & Mask] = static_cast<float>(Filtered);
        const std::uint64_t Bit = std::uint64_t{1} << (At & 63);
        std::uint64_t& Word = OnsetBits[(At & Mask) >> 6];
        Word = OverOnset(Level, R.Floor) ? Word | Bit : Word & ~Bit;
    };
    long long Position = From;
    for (; Position < To && (Position & (EnvelopeSamples - 1)) != 0; ++Position)
        One(Position);
    for (; Position + EnvelopeSamples <= To; Position += EnvelopeSamples) {
        double Sums[EnvelopeSamples], Filtered[EnvelopeSamples];
        for (int K = 0; K < EnvelopeSamples; ++K)
            Sums[K] = FrontStep(Samples[Position - ChunkStart + K] + Bias, F1, F2, R, Squares[K],
                                Filtered[K]);
        float Levels[EnvelopeSamples];
        for (int K = 0; K < EnvelopeSamples; ++K)
            Levels[K] = EnvelopeOf(Sums[K]);
        const int At = static_cast<int>(Position) & Mask;
        float Floors[EnvelopeSamples];
        TFloorLanes Floor = TFloorLanes{} + R.Floor;
        for (int K = 0; K < EnvelopeSamples; ++K) {
            Floor = NextFloor(Levels[K], Floor);
            Floors[K] = Floor[0];
        }
        R.Floor = Floor[0];
        unsigned Bits = 0;
        for (int K = 0; K < EnvelopeSamples; ++K) {
            Envelope[At + K] = Levels[K];
            FloorHistory[At + K] = Floors[K];
            FilteredHistory[At + K] = static_cast<float>(Filtered[K]);
            Bits |= static_cast<unsigned>(OverOnset(Levels[K], Floors[K])) << K;
        }
        const int Shift = At & 63;
        std::uint64_t& Word = OnsetBits[At >> 6];
        Word = (Word & ~(std::uint64_t{0xFF} << Shift)) | (std::uint64_t{Bits} << Shift);
    }
    for (; Position < To; ++Position)
        One(Position);
    State.Stage1[0] = R.S10;
    State.Stage1[1] = R.S11;
    State.Stage2[0] = R.S20;
    State.Stage2[1] = R.S21;
    State.SquareSum = R.Sum;
    State.NoiseFloor = R.Floor;
    std::copy(Squares, Squares + EnvelopeSamples, State.Squares);
}

} // namespace

TWidePulseReceiver::TWidePulseReceiver() : FScalar(Digitdetector::ScalarPaths()) {
    FEnvelope = new float[HistorySize]();
    FFloor = new float[HistorySize]();
    FFiltered = new float[HistorySize]();
    FOnsetBits = new std::uint64_t[HistorySize / 64]();
    FEvents = new TEvent[MaxEvents]();
}

TWidePulseReceiver::~TWidePulseReceiver() {
    delete[] FEvents;
    delete[] FFloor;
    delete[] FFiltered;
    delete[] FOnsetBits;
    delete[] FEnvelope;
}

void TWidePulseReceiver::Reset() {
    FStarted = false;
    FClickLevel = 0;
    FMakeDelay = 0;
    FMakeRatio = 0;
    FDialWithoutMakes = false;
    FDialKnown = false;
    FDialTrainPulses = 0;
    FTrainsTaken = FTrainsRefused = 0;
    FBreakLength = 0;
    FPolarity = 0;
    FOne = {};
    FOneEvidence = oeNone;
}

void TWidePulseReceiver::Feed(const short* Samples, int ChunkStart, int Length) {
    if (Length <= 0 || !Samples)
        return;
    const THighPass& Filter = HighPass();
    const TBiquad &F1 = Filter.Stage[0], &F2 = Filter.Stage[1];
    const long long ChunkEnd = static_cast<long long>(ChunkStart) + Length;

    auto StartFilter = [&](double First) {
        // As if the line had held its first sample for ever: no step at the
        // stream's start.
        FStage1[1] = F1.B2 * First;
        FStage1[0] = (F1.B1 + F1.B2) * First;
        FStage2[0] = FStage2[1] = 0;
        std::fill(std::begin(FSquares), std::end(FSquares), 0.0);
        FSquareSum = 0;
    };
    // One sample through the front end: the envelope and the floor.
    double LastFiltered = 0;
    auto Step = [&](double X, int Slot) -> float {
        double Y1 = F1.B0 * X + FStage1[0];
        FStage1[0] = F1.B1 * X - F1.A1 * Y1 + FStage1[1];
        FStage1[1] = F1.B2 * X - F1.A2 * Y1;
        double Y2 = F2.B0 * Y1 + FStage2[0];
        FStage2[0] = F2.B1 * Y1 - F2.A1 * Y2 + FStage2[1];
        FStage2[1] = F2.B2 * Y1 - F2.A2 * Y2;
        LastFiltered = Y2;
        double Square = Y2 * Y2;
        FSquareSum += Square - FSquares[Slot];
        FSquares[Slot] = Square;
        return static_cast<float>(std::sqrt(std::max(FSquareSum, 0.0) / EnvelopeSamples));
    };

    // A new stream, or a jump the history cannot bridge: start afresh here.
    if (!FStarted || ChunkStart > FFrontier || ChunkStart < FOrigin ||
        static_cast<long long>(FFrontier) - ChunkStart > HistorySize) {
        const int Seed = std::min(Length, FloorSeedSamples);
        StartFilter(Samples[0] + Bias);
        for (int N = 0; N < Seed; ++N)
            FFloor[N] = Step(Samples[N] + Bias, N & (EnvelopeSamples - 1));
        std::nth_element(FFloor, FFloor + Seed * 4 / 5, FFloor + Seed);
        FNoiseFloor = std::max(FFloor[Seed * 4 / 5], MinFloor);
        StartFilter(Samples[0] + Bias);
        FFrontier = FOrigin = ChunkStart;
        FStarted = true;
    }
    const int Mask = HistorySize - 1;
    if (!FScalar) {
        TFrontState State;
        std::copy(std::begin(FStage1), std::end(FStage1), State.Stage1);
        std::copy(std::begin(FStage2), std::end(FStage2), State.Stage2);
        std::copy(std::begin(FSquares), std::end(FSquares), State.Squares);
        State.SquareSum = FSquareSum;
        State.NoiseFloor = FNoiseFloor;
        RunFrontEnd(Samples, ChunkStart, FFrontier, ChunkEnd, F1, F2, State, FEnvelope, FFloor,
                    FFiltered, FOnsetBits);
        std::copy(std::begin(State.Stage1), std::end(State.Stage1), FStage1);
        std::copy(std::begin(State.Stage2), std::end(State.Stage2), FStage2);
        std::copy(std::begin(State.Squares), std::end(State.Squares), FSquares);
        FSquareSum = State.SquareSum;
        FNoiseFloor = State.NoiseFloor;
        FFrontier = static_cast<int>(std::max<long long>(FFrontier, ChunkEnd));
        return;
    }
    for (long long Position = FFrontier; Position < ChunkEnd; ++Position) {
        const int At = static_cast<int>(Position);
        float Level = Step(Samples[At - ChunkStart] + Bias, At & (EnvelopeSamples - 1));
        // Clicks hardly lift the floor; the line's noise moves it to about
        // its 80th percentile.
        const float Change = Level > OnsetOverFloor * FNoiseFloor ? FloorRiseInSound
                             : Level > FNoiseFloor                ? FloorRise
                                                                  : FloorFall;
        FNoiseFloor = std::max(FNoiseFloor * Change, MinFloor);
        FEnvelope[At & Mask] = Level;
        FFloor[At & Mask] = FNoiseFloor;
        FFiltered[At & Mask] = static_cast<float>(LastFiltered);
    }
    FFrontier = static_cast<int>(std::max<long long>(FFrontier, ChunkEnd));
}

TWidePulseReceiver::TEventResult TWidePulseReceiver::NextEvent(int ChunkStart, int From,
                                                               int OnsetTo, int DataTo,
                                                               TEvent& Event) const {
    for (int P = From; P < OnsetTo; ++P) {
        if (!FScalar) {
            P = FirstOverOnset(ChunkStart + P, ChunkStart + OnsetTo) - ChunkStart;
            if (P >= OnsetTo)
                break;
        }
        const float Threshold = std::max(OnsetOverFloor * Floor(ChunkStart + P), MinOnset);
        if (!(Envelope(ChunkStart + P) > Threshold))
            continue;
        // An onset rises: the decaying tail of a ring is no new click.
        if (ChunkStart + P - EnvelopeSamples >= FOrigin &&
            !(Envelope(ChunkStart + P) > OnsetRise * Envelope(ChunkStart + P - EnvelopeSamples)))
            continue;
        float Peak = Envelope(ChunkStart + P);
        int PeakAt = P, Last = P, Q = P + 1;
        for (; Q < DataTo; ++Q) {
            const float Level = Envelope(ChunkStart + Q);
            if (Level > Peak) {
                Peak = Level;
                PeakAt = Q;
            }
            if (Level >= std::max(0.5f * Threshold, EndUnderPeak * Peak))
                Last = Q;
            else if (Q - Last >= EndHoldSamples)
                break;
        }
        int Onset = P;
        while (Onset < PeakAt && Envelope(ChunkStart + Onset) < 0.5f * Peak)
            ++Onset;
        // A click's level is its energy over its first 5 ms: steadier than
        // the peak of a ring or a burst.
        double Energy = 0;
        const int StrengthEnd = std::min(Onset + StrengthSamples, DataTo);
        for (int X = Onset; X < StrengthEnd; ++X) {
            const double Level = Envelope(ChunkStart + X);
            Energy += Level * Level;
        }
        Event.Onset = Onset;
        Event.End = Last + 1;
        Event.Peak = static_cast<float>(std::sqrt(Energy / StrengthSamples));
        Event.Long = Event.End - Onset > LongEvent;
        Event.Polarity = PolarityAt(ChunkStart + Onset);
        return Q >= DataTo ? erCut : erFound;
    }
    return erNone;
}

// The sign of a click's edge: the largest swing of the filtered line within
// 2 ms after its onset (or 1 ms before it, the filter's delay), when it
// stands out from the swings of the other sign.
int TWidePulseReceiver::PolarityAt(int Absolute) const {
    float Highest = 0, Lowest = 0;
    for (int P = std::max(Absolute - EnvelopeSamples, FOrigin);
         P < Absolute + PolarityReach && P < FFrontier; ++P) {
        Highest = std::max(Highest, Filtered(P));
        Lowest = std::min(Lowest, Filtered(P));
    }
    if (Highest > 1.5f * -Lowest)
        return 1;
    if (-Lowest > 1.5f * Highest)
        return -1;
    return 0;
}

// Nothing over the onset threshold in the 60 ms before Onset (chunk
// positions): a one-pulse train stands alone in a pause.
bool TWidePulseReceiver::QuietBefore(int ChunkStart, int Onset) const {
    const int From = std::max(ChunkStart + Onset - QuietBeforeOne, FOrigin);
    // The click's own rise may begin well before its half-peak onset (a
    // burst builds up over milliseconds): that part is not looked at.
    if (!FScalar) {
        const int To = ChunkStart + Onset - OnsetLeadIn;
        return From >= To || FirstOverOnset(From, To) >= To;
    }
    for (int P = From; P < ChunkStart + Onset - OnsetLeadIn; ++P)
        if (Envelope(P) > std::max(OnsetOverFloor * Floor(P), MinOnset))
            return false;
    return true;
}

bool TWidePulseReceiver::IsOverOnset(int Absolute) const {
    if (FScalar)
        return OverOnset(Envelope(Absolute), Floor(Absolute));
    return FirstOverOnset(Absolute, Absolute + 1) == Absolute;
}

int TWidePulseReceiver::FirstOverOnset(int From, int To) const {
    constexpr long long Mask = HistorySize - 1;
    for (long long P = From; P < To; P = (P | 63) + 1) {
        const std::uint64_t Word = FOnsetBits[(P & Mask) >> 6] >> (P & 63);
        if (Word)
            return static_cast<int>(std::min<long long>(P + std::countr_zero(Word), To));
    }
    return To;
}

float TWidePulseReceiver::LoudestMake() const {
    return std::max(MakeUnderBreak, 1.5f * FMakeRatio);
}

bool TWidePulseReceiver::IsPlausibleOne(const TOnePulse& One) const {
    return One.MakeDelay > 0 && One.Length <= SharpClickSamples &&
           One.MakeLength <= SharpClickSamples && VouchesForOnes();
}

bool TWidePulseReceiver::IsDialsOne(const TOnePulse& One) const {
    if (!FDialKnown)
        return false;
    if (!VouchesForOnes())
        return false;
    if (FClickLevel > 0 &&
        (One.Level < FClickLevel / ShortTrainSpread || One.Level > FClickLevel * ShortTrainSpread))
        return false;
    // In a train a break's event runs on into the swing the clicks before
    // it left; alone in a pause it is shorter. Only a longer one is unlike.
    if (FBreakLength > 0 && One.Length > FBreakLength * BreakLengthSpread)
        return false;
    if (FPolarity != 0 && One.Polarity != 0 && One.Polarity != FPolarity)
        return false;
    if (FMakeDelay > 0)
        return One.MakeDelay > 0 &&
               std::abs(One.MakeDelay - FMakeDelay) <= FMakeDelay / 10 + MakeDelaySlack &&
               One.MakeLevel <= LoudestMake();
    if (FDialWithoutMakes)
        return One.MakeDelay == 0;
    return true;
}

bool TWidePulseReceiver::DetectDigit(int ChunkStart, int& Begin, int& End, bool StretchIsFinal,
                                     char& Digit, bool& DoubtSinglePulse, int& Period) {
    if (End <= Begin) {
        Digit = ' ';
        return true;
    }
    // Sound already going on where the stretch begins (the tail of a tone
    // or of speech before it) has no onset here: look after its end.
    int From = Begin;
    for (int Quiet = 0; Quiet < EndHoldSamples; ++From) {
        if (From >= End) {
            Digit = ' ';
            return true;
        }
        const float Threshold = std::max(OnsetOverFloor * Floor(ChunkStart + From), MinOnset);
        Quiet = Envelope(ChunkStart + From) > 0.5f * Threshold ? 0 : Quiet + 1;
    }
    From -= EndHoldSamples;
    TEvent Event{};
    TEventResult Found = NextEvent(ChunkStart, From, End, End, Event);
    if (Found == erNone) {
        Digit = ' ';
        return true;
    }
    auto Unfinished = [&](int Onset) {
        Begin = std::max(Onset - RestartLeadIn, Begin);
        Digit = '+';
        return false;
    };
    if (Found == erCut && !StretchIsFinal)
        return Unfinished(Event.Onset);
    // Sound that runs on past the end of a final stretch (the start of a
    // tone the stretch stops at, or the recording's last moment) is no
    // click of a train.
    if (Found == erCut) {
        Digit = ' ';
        return true;
    }

    // Collect the train: events until 225 ms of quiet.
    int Count = 0;
    bool Rejected = false;
    int FirstOnset = Event.Onset, LastEnd = Event.End;
    float Loudest = 0;
    auto Add = [&](const TEvent& E) {
        Loudest = std::max(Loudest, E.Peak);
        if (Count > 0 && E.Onset - FEvents[Count - 1].End < MergeGap) {
            TEvent& Previous = FEvents[Count - 1];
            Previous.End = E.End;
            Previous.Peak = std::max(Previous.Peak, E.Peak);
            Previous.Long = Previous.End - Previous.Onset > LongEvent;
            Rejected = Rejected || Previous.Long;
        } else if (Count < MaxTrainEvents) {
            FEvents[Count++] = E;
            Rejected = Rejected || E.Long;
        } else {
            Rejected = true;
        }
        LastEnd = E.End;
    };
    Add(Event);
    while (Found != erCut) {
        const int OnsetTo = static_cast<int>(
            std::min<long long>(End, static_cast<long long>(LastEnd) + TrainGap + 1));
        Found = NextEvent(ChunkStart, LastEnd, OnsetTo, End, Event);
        if (Found == erNone) {
            if (OnsetTo < End || StretchIsFinal)
                break;
            return Unfinished(FirstOnset);
        }
        if (Found == erCut && !StretchIsFinal)
            return Unfinished(FirstOnset);
        if (Found != erCut)
            Add(Event);
    }

    End = std::min(LastEnd + ResumeAfter, End);
    Begin = FirstOnset;
    Period = 0;
    FOneEvidence = oeNone;
    if (Rejected || LastEnd - FirstOnset > MaxTrainSpan || Loudest < QuietTrain * FClickLevel) {
        Digit = '-';
        return true;
    }
    // A dial's train follows a pause; one that starts in sound is no digit.
    if (!QuietBefore(ChunkStart, FirstOnset)) {
        Digit = '-';
        return true;
    }
    // A dial's clicks stand far out of the line's noise; syllables, taps
    // and crackle mostly rise only a little over the floor that such sound
    // itself keeps up.
    // A click is over within milliseconds, ringing included; a syllable's
    // burst lasts tens of them.
    float Clearest = 0;
    int Longest = 0;
    for (int I = 0; I < Count; ++I) {
        Clearest = std::max(Clearest, FEvents[I].Peak / Floor(ChunkStart + FEvents[I].Onset));
        Longest = std::max(Longest, FEvents[I].End - FEvents[I].Onset);
    }
    if (Clearest < ClickOverFloor || Loudest < MinTrainLevel || Longest > LongestClick) {
        Digit = '-';
        return true;
    }
    // Between a dial's clicks the line falls quiet again; castanets, taps
    // and speech leave a reverberating tail that lifts the floor under
    // their later clicks.
    for (int I = 1; I < Count; ++I)
        if (Floor(ChunkStart + FEvents[I].Onset) >
            FloorRiseInTrain * Floor(ChunkStart + FirstOnset)) {
            Digit = '-';
            return true;
        }
    int FirstMain = 0;
    bool Doubt = DoubtSinglePulse;
    Digit = Decide(Count, FirstMain, Doubt, Period);
    // Two clicks prove little by themselves: they must sound like this
    // dial's clicks so far.
    if (Digit == '2' && FClickLevel > 0 &&
        (Loudest < FClickLevel / ShortTrainSpread || Loudest > FClickLevel * ShortTrainSpread))
        Digit = '-';
    // A one stands alone in a pause and is judged by the dial's trains, or
    // waits for them.
    if (Digit == '1') {
        if (FDialKnown)
            Digit = IsDialsOne(FOne) ? '1' : '-';
        if (Digit == '1')
            FOneEvidence = FDialKnown ? oeDial : oePending;
    }
    if (Digit != '-') {
        DoubtSinglePulse = Doubt;
        Begin = FEvents[FirstMain].Onset;
        if (FOneEvidence != oePending)
            FClickLevel = FClickLevel == 0 ? Loudest : 0.7f * FClickLevel + 0.3f * Loudest;
        FTrainsTaken += Digit != '1';
    } else {
        ++FTrainsRefused;
    }
    return true;
}

char TWidePulseReceiver::Decide(int Count, int& FirstMain, bool& DoubtSinglePulse, int& Period) {
    float Loudest = 0;
    for (int I = 0; I < Count; ++I)
        Loudest = std::max(Loudest, FEvents[I].Peak);
    // The train's events at its own click level; faint ones are dropped.
    int Index[MaxTrainEvents], Time[MaxTrainEvents];
    float Level[MaxTrainEvents];
    int Kept = 0;
    for (int I = 0; I < Count; ++I) {
        float A = FEvents[I].Peak / Loudest;
        if (A >= WeakEvent) {
            Index[Kept] = I;
            Time[Kept] = FEvents[I].Onset;
            Level[Kept] = A;
            ++Kept;
        }
    }
    // A one-pulse train: its break Index[B], with the make Index[M] or none.
    auto One = [&](int B, int M) {
        const TEvent& Break = FEvents[Index[B]];
        FOne.Level = Break.Peak;
        FOne.Length = Break.End - Break.Onset;
        FOne.Polarity = Break.Polarity;
        FOne.MakeDelay = M >= 0 ? Time[M] - Time[B] : 0;
        FOne.MakeLevel = M >= 0 ? Level[M] / Level[B] : 0;
        FOne.MakeLength = M >= 0 ? FEvents[Index[M]].End - FEvents[Index[M]].Onset : 0;
        FirstMain = Index[B];
        return '1';
    };
    if (Kept < 2)
        return Kept == 1 ? One(0, -1) : '-';
    if (Kept == 2) {
        const int D = Time[1] - Time[0];
        FirstMain = Index[0];
        // Two breaks without makes, from a dial whose longer trains had
        // none either: a dial's clicks are alike.
        const int Length0 = FEvents[Index[0]].End - FEvents[Index[0]].Onset;
        const int Length1 = FEvents[Index[1]].End - FEvents[Index[1]].Onset;
        if (FDialWithoutMakes && std::min(Level[0], Level[1]) >= AlikeLevel && D >= MinPairPeriod &&
            D <= MaxPairPeriod && std::max(Length0, Length1) <= MaxClickSamples &&
            2 * std::max(Length0, Length1) <= 3 * std::min(Length0, Length1)) {
            Period = D;
            return '2';
        }
        // A break and its make: weaker (as weak as this dial's makes may
        // be), of the other polarity where both are clear.
        const int P0 = FEvents[Index[0]].Polarity, P1 = FEvents[Index[1]].Polarity;
        if (Level[1] <= LoudestMake() && D >= MinMakeDelay && D <= MaxMakeDelay &&
            !(P0 != 0 && P0 == P1))
            return One(0, 1);
        return '-';
    }

    struct TFit {
        float Score = -std::numeric_limits<float>::infinity();
        int Period = 0, Anchor = 0, GridMin = 0, GridMax = 0, Missing = 0, WithMake = 0;
        float Stray = 0, MakeLevel = 0, QuietestMain = 0, LoudestMain = 0;
        int FirstMain = 0, MakeDelay = 0, Drift = 0;
        float MakeRatio = 0;
        bool MakeAfterFirst = false;
        // The breaks' median length and how many have each polarity.
        int BreakLength = 0, Positive = 0, Negative = 0;
    };
    // Scores the comb of period P with its main phase at event Anchor; with
    // Fit, also fills in what the decision needs. Without, a fit that cannot
    // score above Bar scores -infinity.
    auto Evaluate = [&](int P, int Anchor, float Bar, TFit* Fit) -> float {
        const int Tolerance = P / 8;
        float MainLevel[GridSlots];
        int MainEvent[GridSlots];
        std::fill(std::begin(MainLevel), std::end(MainLevel), 0.0f);
        std::fill(std::begin(MainEvent), std::end(MainEvent), -1);
        int MainOffset[GridSlots];
        int Grid[MaxTrainEvents];
        int Offset[MaxTrainEvents];
        float Stray = 0;
        int GridMin = GridSlots, GridMax = -1;
        for (int J = 0; J < Kept; ++J) {
            const int D = Time[J] - Time[Anchor];
            // One division: D's place in its period, and from it the
            // nearest grid point (floor((D + P/2) / P) is floor(D / P), one
            // more when the remainder reaches P - P/2).
            const int Below = FloorDiv(D, P);
            Offset[J] = D - Below * P;
            const int K = Below + (Offset[J] >= P - P / 2 ? 1 : 0);
            const int R = D - K * P;
            Grid[J] = -1;
            const int Slot = K + GridSlots / 2;
            if (std::abs(R) > Tolerance || Slot < 0 || Slot >= GridSlots)
                continue;
            Grid[J] = Slot;
            // A click counts the more the closer it lies to its grid point.
            const float Closeness = 1.0f - static_cast<float>(R * R) / (Tolerance * Tolerance);
            const float Weighted = Level[J] * Closeness;
            if (Weighted > MainLevel[Slot]) {
                if (MainEvent[Slot] >= 0)
                    Stray += Level[MainEvent[Slot]];
                MainLevel[Slot] = Weighted;
                MainEvent[Slot] = J;
                MainOffset[Slot] = std::abs(R);
            } else {
                Stray += Level[J];
            }
            GridMin = std::min(GridMin, Slot);
            GridMax = std::max(GridMax, Slot);
        }
        if (GridMax < GridMin)
            return -std::numeric_limits<float>::infinity();
        // A make click that falls on the grid beyond the first or last
        // break is far weaker than the breaks: no pulse of its own.
        float Mains[GridSlots];
        int MainCount = 0;
        for (int S = GridMin; S <= GridMax; ++S)
            if (MainEvent[S] >= 0)
                Mains[MainCount++] = Level[MainEvent[S]];
        std::nth_element(Mains, Mains + MainCount / 2, Mains + MainCount);
        const float EdgeFloor = EdgeUnderMain * Mains[MainCount / 2];
        auto Unmain = [&](int S) {
            if (MainEvent[S] >= 0) {
                Grid[MainEvent[S]] = -1;
                MainEvent[S] = -1;
                MainLevel[S] = 0;
            }
        };
        while (GridMax > GridMin &&
               (MainEvent[GridMax] < 0 || Level[MainEvent[GridMax]] < EdgeFloor))
            Unmain(GridMax--);
        while (GridMin < GridMax &&
               (MainEvent[GridMin] < 0 || Level[MainEvent[GridMin]] < EdgeFloor))
            Unmain(GridMin++);
        float Score = 0;
        int Missing = 0;
        for (int S = GridMin; S <= GridMax; ++S) {
            Score += MainLevel[S];
            Missing += MainEvent[S] < 0;
        }
        // No second phase can lift this fit over the best so far: skip it.
        if (!Fit) {
            float Rest = 0;
            for (int J = 0; J < Kept; ++J)
                if (Grid[J] < 0)
                    Rest += Level[J];
            if (Score + SecondWeight * Rest - MissingCost * Missing - StrayCost * Stray <= Bar)
                return -std::numeric_limits<float>::infinity();
        }
        // The second phase: the offset that explains most of the rest,
        // within the train.
        const int SpanBegin = Time[MainEvent[GridMin]];
        const int SpanEnd = Time[MainEvent[GridMax]] + P;
        float BestMake = 0;
        int MakeOffset = -1;
        // The events off the grid within the train, in order: each a
        // candidate phase, each counted for every candidate near it.
        int Rest[MaxTrainEvents], RestCount = 0;
        for (int J = 0; J < Kept; ++J)
            if (Grid[J] < 0 && Time[J] >= SpanBegin && Time[J] < SpanEnd)
                Rest[RestCount++] = J;
        for (int CI = 0; CI < RestCount; ++CI) {
            const int C = Rest[CI];
            float Sum = 0;
            for (int JI = 0; JI < RestCount; ++JI) {
                const int J = Rest[JI];
                int C2 = std::abs(Offset[J] - Offset[C]);
                if (std::min(C2, P - C2) <= Tolerance)
                    Sum += Level[J];
            }
            if (Sum > BestMake) {
                BestMake = Sum;
                MakeOffset = Offset[C];
            }
        }
        bool HasMake[GridSlots] = {};
        int MakeEvents = 0;
        for (int J = 0; J < Kept; ++J) {
            if (Grid[J] >= 0)
                continue;
            bool Make = false;
            if (MakeOffset >= 0 && Time[J] >= SpanBegin && Time[J] < SpanEnd) {
                int C2 = std::abs(Offset[J] - MakeOffset);
                Make = std::min(C2, P - C2) <= Tolerance;
            }
            if (Make) {
                ++MakeEvents;
                const int Slot = FloorDiv(Time[J] - Time[Anchor], P) + GridSlots / 2;
                if (Slot >= 0 && Slot < GridSlots)
                    HasMake[Slot] = true;
            } else {
                Stray += Level[J];
            }
        }
        Score += SecondWeight * BestMake - MissingCost * Missing - StrayCost * Stray;
        if (Fit) {
            Fit->Score = Score;
            Fit->Period = P;
            Fit->Anchor = Anchor;
            Fit->GridMin = GridMin;
            Fit->GridMax = GridMax;
            Fit->Missing = Missing;
            Fit->Stray = Stray;
            Fit->FirstMain = Index[MainEvent[GridMin]];
            Fit->WithMake = 0;
            Fit->Drift = 0;
            for (int S = GridMin; S <= GridMax; ++S)
                if (MainEvent[S] >= 0)
                    Fit->Drift = std::max(Fit->Drift, MainOffset[S]);
            Fit->QuietestMain = 1;
            Fit->MakeLevel = BestMake;
            int Lengths[GridSlots] = {}, Breaks = 0;
            Fit->Positive = Fit->Negative = 0;
            for (int S = GridMin; S <= GridMax; ++S)
                if (MainEvent[S] >= 0) {
                    const TEvent& Break = FEvents[Index[MainEvent[S]]];
                    Lengths[Breaks++] = Break.End - Break.Onset;
                    Fit->Positive += Break.Polarity > 0;
                    Fit->Negative += Break.Polarity < 0;
                }
            std::nth_element(Lengths, Lengths + Breaks / 2, Lengths + Breaks);
            Fit->BreakLength = Lengths[Breaks / 2];
            for (int S = GridMin; S <= GridMax; ++S) {
                Fit->WithMake += MainEvent[S] >= 0 && HasMake[S];
                if (MainEvent[S] >= 0) {
                    Fit->QuietestMain = std::min(Fit->QuietestMain, Level[MainEvent[S]]);
                    Fit->LoudestMain = std::max(Fit->LoudestMain, Level[MainEvent[S]]);
                }
            }
            if (MakeOffset >= 0) {
                const int Delay =
                    MakeOffset - (Time[MainEvent[GridMin]] - Time[Anchor] -
                                  FloorDiv(Time[MainEvent[GridMin]] - Time[Anchor], P) * P);
                const int Spacing = ((Delay % P) + P) % P;
                Fit->MakeAfterFirst =
                    HasMake[GridMin] && Spacing >= MinMakeDelay && Spacing <= MaxMakeDelay;
                Fit->MakeDelay = Spacing;
            }
            float MainSum = 0;
            int Mains = 0;
            for (int S = GridMin; S <= GridMax; ++S)
                if (MainEvent[S] >= 0) {
                    MainSum += Level[MainEvent[S]];
                    ++Mains;
                }
            Fit->MakeRatio = MakeEvents > 0 ? (BestMake / MakeEvents) / (MainSum / Mains) : 0;
        }
        return Score;
    };

    float BestScore = -std::numeric_limits<float>::infinity();
    int BestPeriod = 0, BestAnchor = -1;
    auto Search = [&](int From, int To, int Step) {
        for (int P = From; P <= To; P += Step)
            for (int A = 0; A < Kept; ++A) {
                if (Level[A] < MainCandidate)
                    continue;
                float Score = Evaluate(P, A, BestScore, nullptr);
                if (Score > BestScore) {
                    BestScore = Score;
                    BestPeriod = P;
                    BestAnchor = A;
                }
            }
    };
    // Coarse over the whole range, then fine around the best.
    Search(MinPeriod, MaxPeriod, CoarsePeriodStep);
    const int Coarse = BestPeriod;
    if (BestAnchor >= 0)
        Search(std::max(MinPeriod, Coarse - CoarsePeriodStep + FinePeriodStep),
               std::min(MaxPeriod, Coarse + CoarsePeriodStep - FinePeriodStep), FinePeriodStep);
    if (BestAnchor < 0)
        return '-';
    TFit Fit;
    Evaluate(BestPeriod, BestAnchor, 0, &Fit);
    const int Pulses = Fit.GridMax - Fit.GridMin + 1;
    // A make click that happens to fall on the grid after the last break
    // (or before the first) is no pulse: far weaker than the breaks.
    // (Trimmed in Evaluate.)
    FirstMain = Fit.FirstMain;
    // A dial keeps time: every break within a sixteenth of a period of the
    // grid.
    if (Pulses > 10 || Fit.Missing > Pulses / 4 || Fit.Stray > 0.35f * Pulses + 0.3f ||
        Fit.Drift > Fit.Period / 16)
        return '-';
    // A dial's breaks are alike; a two-pulse train has makes after both
    // breaks or none, and nothing else.
    if (Pulses >= 2 &&
        Fit.QuietestMain < (Pulses == 2 ? AlikeLevel : TrainAlikeLevel) * Fit.LoudestMain)
        return '-';
    if (Pulses == 2 && ((Fit.MakeLevel > 0 && Fit.WithMake < 2) || Fit.Stray > 0))
        return '-';
    if (Pulses == 1) {
        if (!Fit.MakeAfterFirst)
            return '-';
        const TEvent& Break = FEvents[Fit.FirstMain];
        FOne = {Break.Peak,    Break.End - Break.Onset, Break.Polarity,
                Fit.MakeDelay, Fit.MakeRatio,           0};
        return '1';
    }
    if (Pulses >= 3) {
        DoubtSinglePulse = 2 * Fit.WithMake < Pulses;
        FDialWithoutMakes = Fit.WithMake == 0;
        // Three clicks may line up by chance (a tap, castanets); four, or
        // a second train of three, are the dial's.
        FDialTrainPulses += Pulses;
        FDialKnown = Pulses >= 4 || FDialTrainPulses >= 6;
        FBreakLength = Fit.BreakLength;
        const int Breaks = Fit.GridMax - Fit.GridMin + 1 - Fit.Missing;
        FPolarity = Fit.Positive >= PolarityAgreement * Breaks   ? 1
                    : Fit.Negative >= PolarityAgreement * Breaks ? -1
                                                                 : 0;
        // What this dial's makes look like, for one-pulse trains.
        if (Fit.WithMake + 1 >= Pulses && Fit.MakeDelay >= MinMakeDelay &&
            Fit.MakeDelay <= MaxMakeDelay) {
            FMakeDelay = Fit.MakeDelay;
            FMakeRatio = Fit.MakeRatio;
        }
    }
    Period = Fit.Period;
    return static_cast<char>('0' + Pulses % 10);
}

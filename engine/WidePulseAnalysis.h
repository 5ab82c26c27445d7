// TWidePulseReceiver: rotary (pulse) digits on real lines, for the detector's
// wide reception. See WidePulseAnalysis.cpp for what it does and how.
#pragma once

#include <cstdint>

class TWidePulseReceiver {
public:
    // Envelope history kept by absolute stream position: at least a chunk.
    static constexpr int HistoryBits = 17;
    static constexpr int HistorySize = 1 << HistoryBits;
    static constexpr int MaxEvents = 32; // events of one train

    TWidePulseReceiver();
    ~TWidePulseReceiver();
    TWidePulseReceiver(const TWidePulseReceiver&) = delete;
    TWidePulseReceiver& operator=(const TWidePulseReceiver&) = delete;

    // Forgets the stream: the next Feed starts a new one.
    void Reset();
    // Brings the front end up to the end of a chunk of Length samples whose
    // first sample is at absolute position ChunkStart. Samples already seen
    // (chunks overlap) are not filtered again, so every measurement belongs
    // to its absolute position, whatever the supplier's buffer lengths.
    void Feed(const short* Samples, int ChunkStart, int Length);
    // One train in [Begin, End) of the chunk at ChunkStart (chunk positions),
    // with the contract of the classic pulse-digit decision: true with a
    // digit, '!', '-' (a train that is no digit) or ' ' (nothing), Begin at
    // the digit's first click and End where to resume; false ('+') when the
    // train may go on past End, with Begin where to look again. A stretch
    // that is final ends every train at End.
    bool DetectDigit(int ChunkStart, int& Begin, int& End, bool StretchIsFinal, char& Digit,
                     bool& DoubtSinglePulse, int& Period);

    // The level of the clicks of the digits accepted so far (envelope units,
    // raw sample scale); 0 before the first.
    float GetClickLevel() const { return FClickLevel; }

    // A one-pulse train as the line showed it: its break click and the make
    // after it, kept to be judged against the dial's longer trains.
    struct TOnePulse {
        float Level = 0;     // the break's level (envelope units)
        int Length = 0;      // the break event's length, samples
        int Polarity = 0;    // of the break's edge: +1, -1, 0 when unclear
        int MakeDelay = 0;   // samples from break to make; 0: no make heard
        float MakeLevel = 0; // the make against the break
        int MakeLength = 0;  // the make event's length, samples
    };
    // What stands behind a '1' that DetectDigit returned: the dial's own
    // trains (oeDial), or nothing yet (oePending: the line has not shown a
    // train of three or more pulses; the one waits for IsDialsOne). oeNone
    // for every other result.
    enum TOneEvidence { oeNone, oeDial, oePending };
    TOneEvidence GetOneEvidence() const { return FOneEvidence; }
    const TOnePulse& GetOnePulse() const { return FOne; }
    // The line has shown a train of three or more pulses: its dial's level,
    // click shape, polarity and makes are known.
    bool KnowsDial() const { return FDialKnown; }
    // A one-pulse train that sounds like this dial's clicks: level, shape,
    // polarity, and a make where the dial's trains have makes.
    bool IsDialsOne(const TOnePulse& One) const;
    // On a line that crackles (speech, a tap, noise) a click alone is
    // anybody's: only a line whose clicks have mostly been digits vouches
    // for its one-pulse trains.
    bool VouchesForOnes() const { return FTrainsRefused <= FTrainsTaken; }
    // A one-pulse train that no dial ever judged, taken as a dialled 1 on
    // weak evidence: a sharp break with a sharp make after it, on a line
    // that vouches for its ones.
    bool IsPlausibleOne(const TOnePulse& One) const;

    // The front end's measures at an absolute position fed within the
    // history's reach: the envelope, the floor under it, the filtered line,
    // and whether the envelope stands over the onset threshold there.
    float Envelope(int Absolute) const { return FEnvelope[Absolute & (HistorySize - 1)]; }
    float Floor(int Absolute) const { return FFloor[Absolute & (HistorySize - 1)]; }
    float Filtered(int Absolute) const { return FFiltered[Absolute & (HistorySize - 1)]; }
    bool IsOverOnset(int Absolute) const;

private:
    struct TEvent {
        int Onset; // chunk positions
        int End;
        float Peak; // energy over its first 5 ms, as an RMS
        bool Long;
        int Polarity; // of its edge on the filtered line: +1, -1, 0
    };
    enum TEventResult { erFound, erNone, erCut };
    // The first event whose onset lies in [From, OnsetTo); it may run on to
    // DataTo, and erCut says it had not ended there.
    TEventResult NextEvent(int ChunkStart, int From, int OnsetTo, int DataTo, TEvent& Event) const;
    int PolarityAt(int Absolute) const;
    bool QuietBefore(int ChunkStart, int Onset) const;
    char Decide(int Count, int& FirstMain, bool& DoubtSinglePulse, int& Period);
    // The loudest a make may be against its break: clearly weaker, or as
    // loud as this dial's makes have shown themselves, with room.
    float LoudestMake() const;

    // The plain scalar loops instead of the vector ones (VectorPaths.h).
    bool FScalar;
    float* FEnvelope; // 1 ms RMS of the filtered line, by absolute position
    float* FFloor;    // the line's noise floor under it
    float* FFiltered; // the filtered line itself, for the clicks' polarity
    // One bit per position of the history, set where the envelope stands
    // over the onset threshold (kept by the vector path only): the scans for
    // a click's onset and for a quiet pause skip 64 positions a word.
    std::uint64_t* FOnsetBits;
    // The first absolute position in [From, To) whose bit is set, or To.
    int FirstOverOnset(int From, int To) const;
    TEvent* FEvents;
    bool FStarted = false;
    int FFrontier = 0; // first absolute position not filtered yet
    int FOrigin = 0;   // first position of the stream fed
    double FStage1[2] = {0, 0}, FStage2[2] = {0, 0};
    double FSquares[8] = {};
    double FSquareSum = 0;
    float FNoiseFloor = 1;
    float FClickLevel = 0;
    // The make clicks of this dial's longer trains: delay after the break
    // (samples, 0 before any) and level against the break.
    int FMakeDelay = 0;
    float FMakeRatio = 0;
    // The dial's last train of three or more pulses had no makes at all.
    bool FDialWithoutMakes = false;
    // What the dial's trains of three or more showed: that there was one,
    // its break clicks' length (samples) and polarity (0: mixed).
    bool FDialKnown = false;
    int FDialTrainPulses = 0; // pulses of the trains of three or more so far
    // Trains of two or more pulses taken as digits, and trains (or clicks)
    // that were no digit: how much of the line's clicking is the dial's.
    int FTrainsTaken = 0, FTrainsRefused = 0;
    int FBreakLength = 0;
    int FPolarity = 0;
    // The one-pulse train of the last decision, and what stands behind it.
    TOnePulse FOne;
    TOneEvidence FOneEvidence = oeNone;
};

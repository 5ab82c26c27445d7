// TWideToneReceiver: the touch-tone receiver of wide reception. It hears
// what real telephones send on real lines: tones from full scale down to
// about -45 dBFS, twisted far beyond the standards, keys pressed again after
// short pauses, speech and noise around them. See WideToneRecognition.cpp
// for how.
#pragma once

class TWideToneReceiver {
public:
    static constexpr int BlockSamples = 102; // one analysis block, 12.75 ms
    static constexpr int ToneCount = 8;      // four rows, four columns

    TWideToneReceiver();
    // On the scalar paths (Scalar) or the vector ones, whatever the
    // process-wide setting said when it was built.
    explicit TWideToneReceiver(bool Scalar);

    // Forgets the keys heard so far: the next Detect starts a new stream.
    void Reset();

    // Searches Samples[Begin, End) (indices into Samples, whose first
    // Length samples are valid) for the first key, like DetectTone: blocks
    // lie on a grid of the absolute stream position (Samples[0] is at
    // StreamOffset), so a search that starts again anywhere sees the same
    // blocks. StreamEnds: End is the end of the stream, where a key still
    // sounding ends too.
    //   true, key:   Begin = its first block, End = the block after it.
    //   true, blank: no key; End = where the search stopped.
    //   false, key:  a key may still be sounding at End; Begin = its start.
    //   false, blank (Digit unchanged): the stretch is shorter than
    //                MinStretch; nothing was examined.
    bool Detect(int& Begin, int& End, char& Digit, const short* Samples, int Length,
                int StreamOffset, bool StreamEnds);

    static constexpr int MinStretch = 2 * BlockSamples;

    // Re, Im and Energy (ToneCount floats each, in that order) of Count
    // consecutive blocks from Samples, measured as Detect measures them: for
    // the tests that hold the vector path to the scalar one.
    void MeasureBlocks(const short* Samples, int Count, float* Out);

private:
    // The filters' constants are the same for every receiver: computed once,
    // by this constructor, into a prototype that the others copy.
    struct TComputeTag {};
    explicit TWideToneReceiver(TComputeTag);
    static const TWideToneReceiver& Prototype();

    // What one block holds at the eight frequencies.
    struct TBlock {
        float Re[ToneCount], Im[ToneCount];
        float Energy[ToneCount]; // tone energy over the block, sample units squared
        int Row = -1, Column = -1;
        char Key = ' '; // ' ' when the block fails any check
    };

    // The block at Samples: on the vector path through the Goertzel bank,
    // otherwise the plain loop. Equal bits either way.
    void Measure(const short* Samples, TBlock& Block);
    void MeasureScalar(const short* Samples, TBlock& Block);
    // The block at Samples[Position] within one Detect call: the vector path
    // measures the blocks ahead of it, up to Limit, a group at a time.
    void MeasureAhead(const short* Samples, int Position, int Limit, TBlock& Block);
    void Classify(const short* Samples, TBlock& Block);
    double ProbeEnergy(const short* Samples, int Probe);
    double BandEnergy(const short* Samples);

    float FTaper[BlockSamples];
    float FCoefficient[ToneCount]; // 2 cos(w) per tone
    float FCosine[ToneCount], FSine[ToneCount];
    float FOnesRe[ToneCount], FOnesIm[ToneCount]; // response to a constant 1
    double FAdvance[ToneCount];                   // phase a tone at its frequency gains per block
    double FBandGain[ToneCount];                  // power gain of the band filter at each tone
    // Second harmonics of the eight tones: coefficients, and how much of
    // every tone leaks into each of them over one block.
    double FHarmonicCoefficient[ToneCount];
    double FHarmonicCosine[ToneCount], FHarmonicSine[ToneCount];
    double FHarmonicLeak[ToneCount][ToneCount];
    // How much of each tone leaks into every other tone's filter.
    double FToneLeak[ToneCount][ToneCount];
    // The band filter of the stray-energy test: high-pass then low-pass.
    double FBand[2][5];

    TBlock FBlocks[2]; // the current block and the one before it

    // The plain scalar loops instead of the vector ones (VectorPaths.h).
    bool FScalar;
    // Blocks measured ahead by the vector path: Re, Im and Energy of
    // AheadBlocks consecutive blocks from Samples[FAheadFirst], valid
    // within one Detect call.
    static constexpr int AheadBlocks = 8;
    float FAhead[AheadBlocks][3 * ToneCount];
    int FAheadFirst = 0, FAheadCount = 0;

    // The keys reported last, for telling a key pressed again from the
    // same key's echo or decaying tail: key, peak pair energy, absolute
    // first and end positions. Written only when Detect reports a key.
    struct TRecentKey {
        char Key = ' ';
        double Peak = 0;
        long long Begin = 0, End = 0;
    };
    static constexpr int RecentKeys = 4;
    TRecentKey FRecent[RecentKeys];
    int FRecentNext = 0;
    bool IsEchoOfRecentKey(char Key, double Peak, long long Begin) const;
    // A key starts or stops: within four blocks of the run, on one side,
    // its pair of tones rises from or falls to 14 dB under its peak (or one
    // tone 20 dB, the pair at least 10 dB).
    bool HasAnEdge(const short* Samples, int Limit, int RunStart, int AfterRun, int Row, int Column,
                   const double* TonePeak);
    TBlock FEdgeProbe;
    void Remember(char Key, double Peak, long long Begin, long long End);
};

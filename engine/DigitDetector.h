// TDigitDetector: recognises the digits dialled on a telephone line in a
// stream of 16-bit signed mono samples at 8000 samples per second.
//
// The detector does not read files or devices. It pulls buffers from its
// owner through DoSupplyBuffer, walks through them in chunks of at most
// 80000 samples (10 s) and alternates two analyses over each chunk:
//
//  - touch-tone (DTMF): 512-point FFT windows every 256 samples, classified
//    by the peaks of the power spectrum (DetectTone, fft);
//  - rotary (pulse) dialling: per-sample delta (peak-to-peak swing) and level
//    (RMS) arrays with gains taken from the recording's own loudness
//    (GetSampleParams), click-shaped sound segments (FindSoundSignal), the
//    clicks of a train collected into a pulse list (ScanPulses, IsPulse) and
//    the train turned into a digit by fixed rules or a periodic comb fit
//    (DetectPulseDigit).
//
// Digits go to OnDigitDetected with their time in ms since the stream's
// start, at once or held until a convincing digit confirms them. A run ends
// with OnDetectionEnd. In blocking mode the owner drives the run by calling
// ContinueDetect; in non-blocking mode a worker thread does, and the events
// reach the main thread through TThread::Synchronize.
//
// What an event handler may do. Handlers are the owner's code and may be
// careless or hostile; no handler can break a run, hang the detector or make
// it report a digit twice:
//
//  - A step never runs inside another. DecodeDialing called from a handler
//    (or from any thread while a step is in progress) returns -1 and does
//    nothing; ContinueDetect returns false and does nothing.
//  - BeginDetect from a handler returns false, except from OnDetectionEnd,
//    where it starts the next run at once (the step that delivers the end
//    changes nothing of the run afterwards). EndDetect is honoured at once:
//    the step stops after the handler returns and delivers OnDetectionEnd.
//  - SetBlocking from a handler is dropped, as while a run is active.
//    SetPriority, SetIgnorePulseDigits (taking effect at the next step),
//    the event setters and every getter may be called.
//  - A handler may destroy the detector, in either mode. In non-blocking
//    mode from OnDigitDetected or OnDetectionEnd the worker is let go and
//    finishes its step without calling the owner again; from the blocking
//    handlers or DoSupplyBuffer the step returns without touching the
//    destroyed object.
//  - An exception thrown by any handler ends the run: the lock is released,
//    OnDetectionEnd is delivered once (unless it is what threw), the
//    detector is stopped and ready for the next BeginDetect, and
//    GetRunFailure returns what was thrown until the next BeginDetect. The
//    exception never leaves the detector.
//
// The analysis methods are public so that a workbench can run them on its
// own buffers. Positions passed to them are indices into those buffers; the
// data is what the last GetSampleParams was given (the samples, deltas and
// levels of Count entries, the levels with LevelSpareEntries more; before
// the first call, the caller's buffers are taken to be long enough). Any
// position or count is accepted: reads stay within that data, a stretch
// reaching outside it is cut to it, a reversed one is empty, a pulse list
// no scan could make is rejected as '-'. fft transforms Data[1..2^Order] and
// ignores an Order outside 0..MaxFftOrder (a spectrum of SpectrumSize).
// All working storage is allocated once at construction; a run allocates
// nothing. One lock guards every field; all working variables live in the
// object, so several detectors may run at once on different threads.
#pragma once

#include "rtl/Component.h"
#include "rtl/MultiReadExclusiveWriteSynchronizer.h"
#include "rtl/PublishedProperty.h"
#include "rtl/Thread.h"

#include <atomic>
#include <complex>
#include <exception>
#include <functional>

// One held digit.
struct TDigitRecord {
    char Digit = ' ';
    bool IsDTMF = false;
    unsigned TimeTicks = 0;
    int BeginPosition = 0;
    int EndPosition = 0;
    // How firmly the detector's evidence stands behind the digit, 0..1 (see
    // GetReportedEvidence).
    float Evidence = 1;
    // Wide reception: a one-pulse train held until the line shows its dial.
    bool AwaitsDial = false;
};

// One click of a pulse train; positions index the analysed buffer.
struct TPulse {
    int Start = 0;
    int Peak = 0;
    int End = 0;
    int GridPosition = 0;
    // -2: not searched (the next pulse followed within 700 samples);
    // -1: searched, no second click found.
    int MinorPosition = -2;
    int PeakDelta = 0;
    float MeanLevel = 0;
    bool OffGrid = false;
    bool OnPrimary = false;
    // The train this click belongs to has been classified (a signal view
    // marks only such clicks fully).
    bool Classified = false;
};

// How wide an envelope of signals the detector hears. rcClassic is the
// detector as it always was; rcWide opts into the wide-reception paths
// (quiet and twisted tones, real lines' clicks). Read at BeginDetect.
enum TReception { rcClassic, rcWide };

// How a country's dials number their pulses. pcStandard: n pulses are the
// digit n, ten are 0. pcSweden: n + 1 pulses are n. pcNewZealand: 10 - n
// pulses are n. Read at BeginDetect; only reported pulse digits change: the
// analysis, holding and release still go by the pulses counted.
enum TPulseCode { pcStandard, pcSweden, pcNewZealand };

using TDigitDetectedEvent =
    std::function<void(TComponent* Sender, char Digit, unsigned TimeTicks, bool IsDTMF)>;
using TSupplyBufferEvent = std::function<void(TComponent* Sender, short*& Buffer, int& Length,
                                              bool& IsLastBuffer, int Position)>;

class TDigitDetectorThread;
class TWideToneReceiver;
class TWidePulseReceiver;

class TDigitDetector : public TComponent {
    friend class TDigitDetectorThread;

public:
    static constexpr int ChunkSamples = 80000;     // per-sample arrays, 10 s
    static constexpr int MinSupplySamples = 32000; // least non-last buffer, 4 s
    static constexpr int LevelSpareEntries = 2;    // searches read two past a stretch
    static constexpr int PulseListSize = 100;
    static constexpr int DigitRingSize = 100;
    static constexpr int PhaseScoreSize = 1100;
    static constexpr int SpectrumSize = 513; // 1-based, 512 points
    static constexpr int ToneOrder = 9;      // tone windows of 2^9 samples
    static constexpr int ToneWindow = 1 << ToneOrder;
    // fft transforms up to the spectrum the detector keeps (SpectrumSize).
    static constexpr int MaxFftOrder = ToneOrder;
    static constexpr unsigned EndMarkerTicks = 4294967295u;

    static constexpr const char* ClassName() { return "TDigitDetector"; }

    explicit TDigitDetector(TComponent* AOwner);
    ~TDigitDetector() override;

    static const TPublishedProperties& PublishedProperties();

    // Position accessors.
    void SetCurrentPosition(int Position);
    int GetCurrentPosition();
    unsigned GetCurrentTimeTicks();
    int GetDonePosition();

    // Published properties.
    bool GetBlocking();
    void SetBlocking(bool Value);
    bool GetIgnorePulseDigits();
    void SetIgnorePulseDigits(bool Value);
    TThreadPriority GetPriority();
    void SetPriority(TThreadPriority Value);
    // Settings beyond the classic detector; each defaults to its behaviour.
    TReception GetReception();
    void SetReception(TReception Value);
    TPulseCode GetPulseCode();
    void SetPulseCode(TPulseCode Value);
    // The digit a pulse train of Pulses (1 to 10) pulses is under Code.
    static char PulseDigitOf(int Pulses, TPulseCode Code);

    // Events.
    void SetOnDigitDetected(TDigitDetectedEvent Handler);
    TDigitDetectedEvent GetOnDigitDetected();
    void SetDoSupplyBuffer(TSupplyBufferEvent Handler);
    TSupplyBufferEvent GetDoSupplyBuffer();
    void SetOnDetectionEnd(TNotifyEvent Handler);
    TNotifyEvent GetOnDetectionEnd();
    // Binds the three events to methods of an owner, as a stored form
    // binds them to its handlers.
    template <class T>
    void BindEvents(T* Owner, void (T::*DigitDetected)(TComponent*, char, unsigned, bool),
                    void (T::*SupplyBuffer)(TComponent*, short*&, int&, bool&, int),
                    void (T::*DetectionEnd)(TObject*)) {
        SetOnDigitDetected(
            [Owner, DigitDetected](TComponent* Sender, char Digit, unsigned Ticks, bool IsDTMF) {
                (Owner->*DigitDetected)(Sender, Digit, Ticks, IsDTMF);
            });
        SetDoSupplyBuffer([Owner, SupplyBuffer](TComponent* Sender, short*& Buffer, int& Length,
                                                bool& Last, int Position) {
            (Owner->*SupplyBuffer)(Sender, Buffer, Length, Last, Position);
        });
        SetOnDetectionEnd(
            [Owner, DetectionEnd](TObject* Sender) { (Owner->*DetectionEnd)(Sender); });
    }

    // Run control.
    bool BeginDetect(int StartPosition, unsigned StartTimeTicks, bool DoubtSinglePulse,
                     bool HoldDigits, bool ToneReleases);
    void EndDetect();
    bool ContinueDetect();
    int DecodeDialing();
    // What a handler threw to end the current or last run; empty when no
    // handler threw since BeginDetect.
    std::exception_ptr GetRunFailure();
    // Inside OnDigitDetected: the stream positions (samples) where the digit
    // being delivered begins and ends. Callers that report more than a time
    // (spans, levels, pictures) read it here; outside a delivery it holds the
    // last digit's span.
    void GetReportedSpan(int& BeginPosition, int& EndPosition);
    // Inside OnDigitDetected: how firmly the detector's own evidence stands
    // behind the digit being delivered, 0..1. 1 for every digit that rests
    // on its own signal; lower for a wide reception's one-pulse digit that
    // the line never confirmed as its dial's (a confidence never exceeds it).
    double GetReportedEvidence();

    // Event delivery; the caller holds the write lock.
    void NotifyDigitDetected(char Digit, unsigned TimeTicks, bool IsDTMF);
    void NotifyDetectionEnd();
    // Notifies a digit together with its span, for GetReportedSpan.
    void ReportDigit(char Digit, unsigned TimeTicks, bool IsDTMF, int BeginPosition,
                     int EndPosition, float Evidence = 1);

    // Tone recognition.
    void fft(std::complex<double>* Data, int Order);
    bool DetectTone(int& Begin, int& End, char& Digit, short* Samples,
                    std::complex<double>* Spectrum);
    // The wide reception's tone search over the analysed data, with the
    // results of DetectTone (keys A-D included); Samples[0] lies at the
    // absolute StreamOffset, StreamEnds: End is the end of the stream.
    bool DetectWideTone(int& Begin, int& End, char& Digit, short* Samples, int StreamOffset,
                        bool StreamEnds);

    // Pulse analysis.
    void ResetSampleParams();
    // The segment searches read the level array two entries past a stretch
    // that ends with the data: gives those spare entries the last level.
    static void FillLevelSpares(float* Levels, int Count);
    void GetSampleParams(unsigned short* Deltas, float* Levels, short* Samples, int Count);
    // The shape of the segment FindSoundSignal looks for. Levels (percent of
    // full scale) and swings (raw sample units) are as at gain 1: the search
    // divides them by the gain it is given, the recording's loudness.
    struct TSoundShape {
        float Silence;        // level a segment rises from (at one of its first 2 samples)
        float Ceiling;        // level a segment starts under, and its rising line's cap
        float Rise;           // level gained over a segment's first 2 samples
        float Fall;           // level lost over its last 2 samples
        bool Refine;          // narrow a segment of several humps to its strongest
        float DeltaRatio;     // least peak swing per unit of level at the peak
        float LevelPerSample; // a segment lasts fewer samples than its peak level over this
        float DropPerSample;  // and fewer than the level it falls by over this
        int MinLength;        // samples a segment lasts at least
        float MinDelta;       // least peak swing
    };
    bool FindSoundSignal(int& Begin, int& End, int& PeakPosition, int& NextOnset, float* Levels,
                         unsigned short* Deltas, float Gain, const TSoundShape& Shape);
    bool IsGranulityValid(short* Samples, int Value1, int Value2, int Span);
    bool IsVibration(short* Samples, int Value1, int Value2, int Span);
    bool IsPulse(short* Samples, unsigned short* Deltas, int& PeakDelta, int& Begin, int& End,
                 int& PeakPosition, int Extra, bool FixedWindow, bool SeekPeak);
    bool ScanPulses(short* Samples, unsigned short* Deltas, float* Levels, int& Begin, int& End,
                    int MinPeakDelta, int FirstPeakDelta, int MaxGap, TPulse** Pulses,
                    int& PulseCount);
    bool DetectPulseDigit(int& Begin, int& End, char& Digit, bool& DoubtSinglePulse, int& Period,
                          int& PairSpacing, int& PulseCount, short* Samples, unsigned short* Deltas,
                          float* Levels, TPulse** Pulses, float* PhaseScores);
    // The decision of DetectPulseDigit on a pulse list as ScanPulses left
    // it (PulseCount entries of Pulses, in time order).
    bool ClassifyPulseTrain(int& Begin, int& End, char& Digit, bool& DoubtSinglePulse, int& Period,
                            int& PairSpacing, int& PulseCount, TPulse** Pulses, float* PhaseScores);

    // Read-only views of the working storage and the loudness statistics,
    // for a signal view and for tests.
    const unsigned short* GetDeltas() const { return FDeltas; }
    const float* GetLevels() const { return FLevels; }
    TPulse* const* GetPulses() const { return FPulses; }
    int GetPulseCount() const { return FPulseCount; }
    const float* GetPhaseScores() const { return FPhaseScores; }
    double GetStrongGain() const { return FStrongGain; }
    double GetQuietGain() const { return FQuietGain; }
    int GetCalibrationCount() const { return FCalibrationCount; }
    void SetCalibrationCount(int Value) { FCalibrationCount = Value; }
    double GetQuietSum() const { return FQuietSum; }
    int GetQuietCount() const { return FQuietCount; }
    double GetStrongSum() const { return FStrongSum; }
    int GetStrongCount() const { return FStrongCount; }
    int GetLastPeakPosition() const { return FLastPeakPosition; }
    void SetLastPeakPosition(int Value) { FLastPeakPosition = Value; }

private:
    struct TStepFrame;
    // Stages of GetSampleParams that grow the run's loudness statistics.
    void MeasureLevels(float* Levels, const short* Samples, int Last);
    void UpdateGains();
    // One ScanPulses, stage by stage (PulseAnalysis.cpp).
    class TPulseScan;
    int Step(bool& Refused);
    int StepLocked();
    void EndRunAfterFailure(std::exception_ptr Failure);
    // Steps of StepLocked; each returns false when the step has ended early
    // (a stop seen after a delivery). The lock stays held throughout.
    bool RunPass(bool IgnorePulse);
    bool HandlePulseDigit();
    bool HandleToneDigit();
    bool RunWideToneTail();
    void DeliverThroughWorker(char Digit, unsigned TimeTicks, bool IsDTMF);
    static void LeaveIfDestroyed(const TStepFrame* Frame);
    void EndStepAfterStop();
    template <class Visit> void ForEachHeld(Visit&& Visitor);
    // What a held record goes out as: false when it is no digit after all
    // (a one-pulse train that the line's dial does not own).
    bool ResolveHeld(TDigitRecord& Held);
    // Reports a held record as ResolveHeld decides it.
    void ReportHeld(TDigitRecord& Held);
    bool HoldsOneAwaitingDial();
    void SetDoneAtLeastRunStart(int Position);

    int FDonePosition;
    int FHeldCount;
    int FQuietCount = 1, FStrongCount = 1;
    int FCalibrationCount = 0;
    double FStrongSum = 0.2, FQuietSum = 0.01;
    bool FInDecode = false;
    bool FReleased = true;
    bool FPulseDigitSeen = false;
    bool FDoubtSinglePulse = false;
    // Read without the lock by ContinueDetect, hence atomic.
    std::atomic<bool> FStopped;
    bool FInSynchronize = false;
    bool FEndNotified;
    unsigned short* FDeltas;
    float* FLevels;
    float* FPhaseScores;
    TPulse** FPulses;
    // Each entry is a THeldRecord (DetectorInternals.h): the record and, for
    // one that awaits the dial, the one-pulse train as the wide receiver
    // heard it.
    TDigitRecord** FDigitRing;
    int FPulseCount;
    int FLastPeakPosition;
    std::complex<double>* FSpectrum;
    TWideToneReceiver* FWideTone;
    // The tone windows' transform: bit-reversal swap pairs and the twiddles
    // of each level, built once.
    void BuildToneTables();
    int* FSwapPairs;
    int FSwapPairCount = 0;
    std::complex<double>* FTwiddles;
    double* FTwiddleLanes; // (ur, ur) of every twiddle, then (-ui, ui) of every twiddle
    int* FBitReversed;     // a window's sample N goes to FBitReversed[N]
    // The plain scalar loops instead of the vector ones (VectorPaths.h).
    bool FScalar;
    double FQuietGain = 20.0, FStrongGain = 1.5;
    bool FToneReleases = false;
    TDigitDetectorThread* FThread = nullptr;
    TMultiReadExclusiveWriteSynchronizer* FLock;
    unsigned FCurrentTimeTicks;
    int FCurrentPosition;
    bool FIgnorePulseDigits;
    TReception FReception = rcClassic;
    // FReception as BeginDetect found it: the run's envelope never changes
    // mid-run.
    TReception FRunReception = rcClassic;
    TPulseCode FPulseCode = pcStandard;
    TPulseCode FRunPulseCode = pcStandard;
    // The rotary analysis of the wide reception, with its own front end.
    TWidePulseReceiver* FWidePulse;
    std::atomic<bool> FBlocking;
    TThreadPriority FPriority;
    TDigitDetectedEvent FOnDigitDetected;
    TSupplyBufferEvent FDoSupplyBuffer;
    TNotifyEvent FOnDetectionEnd;

    // Set first thing in the destructor, before it waits for the lock: no
    // handler of the owner runs after it. The worker reads it before each
    // supply and each event, the main thread before running a delivery.
    std::atomic<bool> FDestroying{false};
    // The step in progress, on the stack of the thread that runs it.
    TStepFrame* FStep = nullptr;
    std::exception_ptr FRunFailure;
    int FReportedBegin = 0, FReportedEnd = 0;
    float FReportedEvidence = 1;
    // Samples handed to the last GetSampleParams; IsPulse and the scanner
    // never read beyond them.
    int FAnalysedLength;
    // Where the current run started; the done position never lies before it.
    int FRunStartPosition = 0;
    // A click train longer than a chunk is rejected as a whole: while this is
    // set, a train that begins within JammedTrainGap samples of
    // FRejectedTrainEnd (absolute) continues it and is rejected too.
    bool FRejectingTrain = false;
    int FRejectedTrainEnd = 0;

    // Working variables of the driver, kept between steps.
    short* FSupplyBuffer = nullptr;
    int FSupplyLength = 0;
    bool FSupplyIsLast = false;
    bool FFinalChunk = false;
    int FChunkLength = 0;
    int FChunkPosition = 0;
    bool FChunkGoesOn = false;
    int FToneBegin = 0, FToneEnd = 0;
    char FToneDigit = ' ';
    bool FToneFound = false;
    int FPulseLimit = 0;
    int FPulseMargin = 0;
    int FPulseBegin = 0, FPulseEnd = 0;
    char FPulseDigit = ' ';
    bool FPulseFound = false;
    bool FPulseDoubt = false;
    int FPeriodOut = 0, FPairSpacingOut = 0;
};

namespace Digitdetector {
// Puts TDigitDetector on the palette page "OrvanePackage".
void Register();
} // namespace Digitdetector

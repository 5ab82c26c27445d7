// libFuzzer target for TDigitDetector: drives whole blocking-mode runs and
// calls the public analysis methods directly, with arguments chosen by the
// fuzzer, under AddressSanitizer and UndefinedBehaviorSanitizer.
//
// Input layout: the first ControlBytes bytes steer the run or the calls (read
// lazily; missing bytes read as zero, and all-zero control means "a plain
// run over the samples, one last buffer"); the rest are 16-bit little-endian
// samples. The seed generator (SeedWriter.cpp) writes dialgen recordings
// behind a control block of this layout.
//
// Every array handed to the detector is allocated with exactly the length
// the call promises (samples, deltas, buffers) plus the documented spare
// level entries, so that AddressSanitizer sees any read past the data. The
// analysis methods are called on the data last given to GetSampleParams, as
// their contract says; positions and counts are any ints.
//
// Besides memory errors and undefined behaviour, a run checks what it can
// without knowing the answer: it delivers OnDetectionEnd at most once and no
// digit after it, and never asks for a position before one it asked for
// already. A run is cut after MaxSteps steps, since a supplier that never
// hands out enough would keep it going for ever. The fuzzer also chooses the
// reception and the pulse code (zero bytes: classic, standard), and every
// digit a run reports is measured afterwards as --details measures it: the
// detail must stay within its documented ranges.
#include "DigitDetail.h"
#include "DigitDetector.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr size_t ControlBytes = 128;
constexpr int MaxSteps = 200;            // ContinueDetect calls per run
constexpr int MaxStreamSamples = 240000; // 30 s: three chunks
constexpr int MaxAnalysisCalls = 24;

enum class TMode : uint8_t { Run = 0, Analysis = 1 };

// With ORVANE_FUZZ_TRACE set, every call is printed with its arguments
// before it is made, so that a finding can be replayed as a plain call.
bool Tracing() {
    static const bool On = std::getenv("ORVANE_FUZZ_TRACE") != nullptr;
    return On;
}

#define TRACE(...)                                                                                 \
    do {                                                                                           \
        if (Tracing())                                                                             \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
    } while (0)

[[noreturn]] void Finding(const char* What) {
    std::fprintf(stderr, "detector fuzzer: %s\n", What);
    std::abort();
}

// The samples of the input, repeated as far as a stream needs.
class TSampleSource {
public:
    TSampleSource(const uint8_t* Data, size_t Size) {
        FSamples.resize(Size / 2);
        for (size_t I = 0; I < FSamples.size(); ++I)
            FSamples[I] = static_cast<short>(Data[2 * I] | (Data[2 * I + 1] << 8));
    }
    int Count() const { return static_cast<int>(FSamples.size()); }
    short At(long long Index) const {
        if (FSamples.empty())
            return 0;
        return FSamples[static_cast<size_t>(Index % static_cast<long long>(FSamples.size()))];
    }
    std::vector<short> Take(long long From, int Count) const {
        std::vector<short> Out(static_cast<size_t>(std::max(Count, 0)));
        for (int I = 0; I < Count; ++I)
            Out[static_cast<size_t>(I)] = At(From + I);
        return Out;
    }

private:
    std::vector<short> FSamples;
};

// An int as a hostile caller might pass it: mostly near the data, sometimes
// at the edges of the range.
int AnyPosition(FuzzedDataProvider& C, int DataLength) {
    switch (C.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return C.ConsumeIntegralInRange<int>(0, std::max(DataLength, 0));
    case 1:
        return DataLength - C.ConsumeIntegralInRange<int>(0, 64);
    case 2:
        return DataLength + C.ConsumeIntegralInRange<int>(0, 2000);
    case 3:
        return -C.ConsumeIntegralInRange<int>(1, 2000);
    case 4:
        return C.ConsumeBool() ? INT_MAX - C.ConsumeIntegralInRange<int>(0, 1000)
                               : INT_MIN + C.ConsumeIntegralInRange<int>(0, 1000);
    case 5:
        return C.ConsumeIntegral<int>();
    case 6:
        return C.ConsumeIntegralInRange<int>(0, 120);
    default:
        return C.ConsumeIntegralInRange<int>(0, 700);
    }
}

float AnyFloat(FuzzedDataProvider& C) {
    switch (C.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        return C.ConsumeFloatingPointInRange<float>(0.0f, 40.0f);
    case 1:
        return C.ConsumeFloatingPointInRange<float>(-100.0f, 100.0f);
    case 2:
        return 0.0f;
    case 3:
        return C.ConsumeFloatingPoint<float>();
    case 4:
        return C.ConsumeBool() ? std::numeric_limits<float>::infinity()
                               : std::numeric_limits<float>::quiet_NaN();
    default:
        return C.ConsumeFloatingPointInRange<float>(0.5f, 3.0f);
    }
}

// ---------------------------------------------------------------------------
// Whole runs
// ---------------------------------------------------------------------------

void FuzzRun(FuzzedDataProvider& C, const TSampleSource& Source) {
    const int Extra = C.ConsumeIntegral<uint16_t>();
    const int StreamLength = Extra == 0 ? Source.Count() : std::min(Extra * 8, MaxStreamSamples);
    int StartPosition = 0;
    switch (C.ConsumeIntegralInRange<int>(0, 3)) {
    case 1:
        StartPosition = C.ConsumeIntegralInRange<int>(0, 1 << 24);
        break;
    case 2:
        StartPosition = -C.ConsumeIntegralInRange<int>(1, 1 << 24);
        break;
    case 3:
        StartPosition = C.ConsumeIntegral<int>();
        break;
    default:
        break;
    }
    const unsigned StartTicks = C.ConsumeBool() ? C.ConsumeIntegral<unsigned>() : 0u;
    const bool Doubt = C.ConsumeBool();
    const bool Hold = C.ConsumeBool();
    const bool ToneReleases = C.ConsumeBool();
    const bool IgnorePulse = C.ConsumeBool();
    const bool ToggleInHandler = C.ConsumeBool();
    const TReception Reception = C.ConsumeBool() ? rcWide : rcClassic;
    const auto Code = static_cast<TPulseCode>(C.ConsumeIntegralInRange<int>(0, 2));

    TDigitDetector D(nullptr);
    D.SetBlocking(true);
    D.SetIgnorePulseDigits(IgnorePulse);
    D.SetReception(Reception);
    D.SetPulseCode(Code);
    struct TReported {
        char Digit;
        bool IsDTMF;
        int Begin, End;
        double Evidence;
    };
    std::vector<TReported> Reported;

    // The stream's sample 0 lies at the run's start position. A buffer lives
    // until the next supply call, as an owner's would.
    std::vector<short> Buffer;
    long long LastAsked = LLONG_MIN;
    int EndEvents = 0;
    bool Ended = false;
    D.SetDoSupplyBuffer([&](TComponent*, short*& Out, int& Length, bool& Last, int Position) {
        if (Position < LastAsked)
            Finding("the supply position went backwards within a run");
        LastAsked = Position;
        const long long Index = static_cast<long long>(Position) - StartPosition;
        const int Available =
            Index < 0 || Index > StreamLength ? 0 : StreamLength - static_cast<int>(Index);
        const long long From = Index < 0 ? 0 : Index;
        int Want = Available;
        bool CallLast = true;
        bool NullBuffer = false;
        switch (C.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: // everything left, last
            break;
        case 1: // a chosen length, last only when it reaches the end
            Want = std::min(Available,
                            C.ConsumeIntegralInRange<int>(0, 2 * TDigitDetector::ChunkSamples));
            CallLast = Want == Available;
            break;
        case 2: // empty
            Want = 0;
            CallLast = C.ConsumeBool();
            break;
        case 3: // negative length, with or without a buffer
            Want = -C.ConsumeIntegralInRange<int>(1, INT_MAX);
            CallLast = C.ConsumeBool();
            NullBuffer = C.ConsumeBool();
            break;
        case 4: // no buffer at all, any length
            Want = C.ConsumeIntegral<int>();
            CallLast = C.ConsumeBool();
            NullBuffer = true;
            break;
        case 5: // short non-last buffer
            Want = std::min(Available,
                            C.ConsumeIntegralInRange<int>(0, TDigitDetector::MinSupplySamples));
            CallLast = false;
            break;
        case 6: // says last before the end of the stream
            Want = std::min(Available,
                            C.ConsumeIntegralInRange<int>(0, 3 * TDigitDetector::ChunkSamples));
            CallLast = true;
            break;
        default: // at least the least non-last buffer, never last
            Want = std::min(Available,
                            C.ConsumeIntegralInRange<int>(TDigitDetector::MinSupplySamples,
                                                          2 * TDigitDetector::ChunkSamples));
            CallLast = false;
            break;
        }
        // Never more than the stream holds: a null buffer may claim any length.
        Buffer = Want > 0 && !NullBuffer ? Source.Take(From, Want) : std::vector<short>();
        Out = NullBuffer ? nullptr : Buffer.data();
        if (!NullBuffer && Want > 0 && Out == nullptr)
            Finding("fuzzer: no storage for a buffer");
        Length = Want;
        TRACE("  supply at %d: buffer %s, length %d, last %d\n", Position,
              Out ? "given" : "nullptr", Want, CallLast);
        // The caller's Last arrives preset to false; a hostile owner may also
        // leave it alone.
        if (CallLast)
            Last = true;
    });
    D.SetOnDigitDetected([&](TComponent*, char Digit, unsigned, bool IsDTMF) {
        if (Ended)
            Finding("a digit after the end event");
        TReported R{Digit, IsDTMF, 0, 0, D.GetReportedEvidence()};
        D.GetReportedSpan(R.Begin, R.End);
        if (!(R.Evidence >= 0 && R.Evidence <= 1))
            Finding("evidence outside 0..1");
        if (Reported.size() < 1000)
            Reported.push_back(R);
        if (ToggleInHandler)
            D.SetIgnorePulseDigits(!D.GetIgnorePulseDigits());
    });
    D.SetOnDetectionEnd([&](TObject*) {
        ++EndEvents;
        Ended = true;
        if (EndEvents > 1)
            Finding("OnDetectionEnd delivered twice in one run");
    });

    TRACE("run: stream %d samples (input %d), BeginDetect(%d, %u, %d, %d, %d), ignore pulse %d, "
          "toggle in handler %d, reception %d, pulse code %d\n",
          StreamLength, Source.Count(), StartPosition, StartTicks, Doubt, Hold, ToneReleases,
          IgnorePulse, ToggleInHandler, Reception, Code);
    if (!D.BeginDetect(StartPosition, StartTicks, Doubt, Hold, ToneReleases))
        Finding("BeginDetect refused on a fresh detector");
    int Steps = 0;
    while (Steps < MaxSteps && D.ContinueDetect()) {
        ++Steps;
        if (C.ConsumeIntegralInRange<int>(0, 7) == 0)
            D.SetIgnorePulseDigits(!D.GetIgnorePulseDigits());
        (void)D.GetCurrentPosition();
        (void)D.GetDonePosition();
        (void)D.GetCurrentTimeTicks();
    }
    if (Steps == MaxSteps)
        D.EndDetect();
    if (D.GetRunFailure())
        Finding("a run failed without any handler throwing");

    // Each digit measured on the stream, its span taken to stream indices.
    const std::vector<short> Stream = Source.Take(0, StreamLength);
    for (const TReported& R : Reported) {
        auto Index = [&](int Position) {
            return static_cast<int>(std::clamp<long long>(
                static_cast<long long>(Position) - StartPosition, INT_MIN, INT_MAX));
        };
        const DigitDetail::TDigitDetail Detail = DigitDetail::MeasureDigit(
            Stream.data(), static_cast<int>(Stream.size()), Index(R.Begin), Index(R.End), R.Digit,
            R.IsDTMF, Code, Reception, R.Evidence);
        if (!(Detail.Confidence >= 0 && Detail.Confidence <= 1) ||
            Detail.Confidence > R.Evidence + 1e-9)
            Finding("a confidence outside 0..1 or over the detector's evidence");
        if (Detail.StartSample > Detail.EndSample || Detail.StartSample < 0 ||
            Detail.EndSample > static_cast<int>(Stream.size()))
            Finding("a measured span outside the stream");
    }
}

// ---------------------------------------------------------------------------
// Direct calls of the analysis methods
// ---------------------------------------------------------------------------

// The arrays of one analysed stretch, each exactly as long as the contract
// promises.
struct TAnalysedData {
    int Count = 0;
    std::vector<short> Samples;
    std::vector<unsigned short> Deltas;
    std::vector<float> Levels;
};

void FuzzAnalysis(FuzzedDataProvider& C, const TSampleSource& Source) {
    TDigitDetector D(nullptr);

    std::vector<TPulse> PulseStore(TDigitDetector::PulseListSize);
    std::vector<TPulse*> Pulses;
    for (TPulse& P : PulseStore)
        Pulses.push_back(&P);
    std::vector<float> PhaseScores(TDigitDetector::PhaseScoreSize);
    std::vector<std::complex<double>> Spectrum(TDigitDetector::SpectrumSize);
    int PulseCount = 0;

    TAnalysedData A;
    auto Analyse = [&](int Count, long long From) {
        // A count at or below zero leaves empty arrays (null data pointers).
        const size_t Size = static_cast<size_t>(std::max(Count, 0));
        A.Count = Count;
        A.Samples = Source.Take(From, std::max(Count, 0));
        A.Deltas.assign(Size, 0);
        A.Levels.assign(Size + TDigitDetector::LevelSpareEntries, 0.0f);
        TRACE("GetSampleParams(count %d, input samples from %lld)\n", Count, From);
        D.GetSampleParams(A.Deltas.data(), A.Levels.data(), A.Samples.data(), Count);
        TDigitDetector::FillLevelSpares(A.Levels.data(), std::max(Count, 0));
    };

    int Count;
    switch (C.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        Count = std::min(Source.Count(), TDigitDetector::ChunkSamples);
        break;
    case 1:
        Count = C.ConsumeIntegralInRange<int>(0, 200);
        break;
    case 2:
        Count = -C.ConsumeIntegralInRange<int>(0, 1000);
        break;
    default:
        Count = C.ConsumeIntegralInRange<int>(0, TDigitDetector::ChunkSamples);
        break;
    }
    Analyse(Count, 0);
    if (C.ConsumeBool()) {
        const int Position = AnyPosition(C, A.Count);
        TRACE("SetLastPeakPosition(%d)\n", Position);
        D.SetLastPeakPosition(Position);
    }

    const int Calls = C.ConsumeIntegralInRange<int>(1, MaxAnalysisCalls);
    for (int Call = 0; Call < Calls && C.remaining_bytes() > 0; ++Call) {
        const int N = A.Count;
        const int Choice = C.ConsumeIntegralInRange<int>(0, 10);
        switch (Choice) {
        case 0: { // another stretch; the loudness statistics carry over
            int Next = C.ConsumeBool()
                           ? C.ConsumeIntegralInRange<int>(0, TDigitDetector::ChunkSamples)
                           : C.ConsumeIntegralInRange<int>(-100, 400);
            Analyse(Next, C.ConsumeIntegralInRange<int>(0, 1 << 20));
            break;
        }
        case 1: {
            int Begin = AnyPosition(C, N), End = AnyPosition(C, N);
            int Peak = AnyPosition(C, N), Onset = AnyPosition(C, N);
            float Gain = AnyFloat(C), Silence = AnyFloat(C), Ceiling = AnyFloat(C);
            float Rise = AnyFloat(C), Fall = AnyFloat(C);
            bool Refine = C.ConsumeBool();
            float Ratio = AnyFloat(C), LevelPer = AnyFloat(C), DropPer = AnyFloat(C);
            int MinLength = AnyPosition(C, N);
            float MinDelta = AnyFloat(C);
            TRACE("FindSoundSignal(Begin %d, End %d, Peak %d, Onset %d, Gain %g, Silence %g, "
                  "Ceiling %g, Rise %g, Fall %g, Refine %d, Ratio %g, LevelPer %g, DropPer %g, "
                  "MinLength %d, MinDelta %g)\n",
                  Begin, End, Peak, Onset, Gain, Silence, Ceiling, Rise, Fall, Refine, Ratio,
                  LevelPer, DropPer, MinLength, MinDelta);
            const TDigitDetector::TSoundShape Shape{Silence,   Ceiling, Rise,     Fall,
                                                    Refine,    Ratio,   LevelPer, DropPer,
                                                    MinLength, MinDelta};
            D.FindSoundSignal(Begin, End, Peak, Onset, A.Levels.data(), A.Deltas.data(), Gain,
                              Shape);
            break;
        }
        case 2: {
            int PeakDelta = C.ConsumeIntegral<int>() % 70000;
            int Begin = AnyPosition(C, N), End = AnyPosition(C, N), Peak = AnyPosition(C, N);
            int Extra = AnyPosition(C, N);
            bool Fixed = C.ConsumeBool(), Seek = C.ConsumeBool();
            TRACE("IsPulse(PeakDelta %d, Begin %d, End %d, Peak %d, Extra %d, Fixed %d, Seek %d)\n",
                  PeakDelta, Begin, End, Peak, Extra, Fixed, Seek);
            D.IsPulse(A.Samples.data(), A.Deltas.data(), PeakDelta, Begin, End, Peak, Extra, Fixed,
                      Seek);
            break;
        }
        case 3: {
            int Begin = AnyPosition(C, N), End = AnyPosition(C, N);
            int MinPeak = C.ConsumeIntegral<int>(), FirstPeak = C.ConsumeIntegral<int>();
            if (C.ConsumeBool()) {
                MinPeak = 8000;
                FirstPeak = 12000;
            }
            int MaxGap = AnyPosition(C, N);
            PulseCount =
                C.ConsumeBool() ? PulseCount : AnyPosition(C, TDigitDetector::PulseListSize);
            TRACE("ScanPulses(Begin %d, End %d, MinPeak %d, FirstPeak %d, MaxGap %d, PulseCount "
                  "%d)\n",
                  Begin, End, MinPeak, FirstPeak, MaxGap, PulseCount);
            D.ScanPulses(A.Samples.data(), A.Deltas.data(), A.Levels.data(), Begin, End, MinPeak,
                         FirstPeak, MaxGap, Pulses.data(), PulseCount);
            break;
        }
        case 4: {
            int Begin = AnyPosition(C, N), End = AnyPosition(C, N);
            char Digit = ' ';
            bool Doubt = C.ConsumeBool();
            int Period = 0, Spacing = 0;
            PulseCount = AnyPosition(C, TDigitDetector::PulseListSize);
            TRACE("DetectPulseDigit(Begin %d, End %d, Doubt %d, PulseCount %d)\n", Begin, End,
                  Doubt, PulseCount);
            D.DetectPulseDigit(Begin, End, Digit, Doubt, Period, Spacing, PulseCount,
                               A.Samples.data(), A.Deltas.data(), A.Levels.data(), Pulses.data(),
                               PhaseScores.data());
            break;
        }
        case 5: { // a pulse list of the fuzzer's own
            const int Filled = C.ConsumeIntegralInRange<int>(0, TDigitDetector::PulseListSize);
            for (int I = 0; I < Filled; ++I) {
                TPulse& P = PulseStore[static_cast<size_t>(I)];
                P.Start = AnyPosition(C, N);
                P.Peak = AnyPosition(C, N);
                P.End = AnyPosition(C, N);
                P.GridPosition = AnyPosition(C, N);
                P.MinorPosition = C.ConsumeBool() ? -2 : AnyPosition(C, N);
                P.PeakDelta = C.ConsumeIntegral<int>();
                P.MeanLevel = AnyFloat(C);
            }
            int Begin = AnyPosition(C, N), End = AnyPosition(C, N);
            char Digit = ' ';
            bool Doubt = C.ConsumeBool();
            int Period = 0, Spacing = 0;
            PulseCount = C.ConsumeBool() ? Filled : AnyPosition(C, TDigitDetector::PulseListSize);
            TRACE("ClassifyPulseTrain(Begin %d, End %d, Doubt %d, PulseCount %d), pulses:\n", Begin,
                  End, Doubt, PulseCount);
            for (int I = 0; I < Filled; ++I) {
                const TPulse& P = PulseStore[static_cast<size_t>(I)];
                TRACE("  {Start %d, Peak %d, End %d, Grid %d, Minor %d, PeakDelta %d, Mean %g}\n",
                      P.Start, P.Peak, P.End, P.GridPosition, P.MinorPosition, P.PeakDelta,
                      P.MeanLevel);
            }
            D.ClassifyPulseTrain(Begin, End, Digit, Doubt, Period, Spacing, PulseCount,
                                 Pulses.data(), PhaseScores.data());
            break;
        }
        case 6: {
            int Begin = AnyPosition(C, N), End = AnyPosition(C, N);
            char Digit = ' ';
            TRACE("DetectTone(Begin %d, End %d)\n", Begin, End);
            D.DetectTone(Begin, End, Digit, A.Samples.data(), Spectrum.data());
            break;
        }
        case 7: {
            // Spectrum holds SpectrumSize entries, 1-based: orders up to 9 fit.
            int Order =
                C.ConsumeBool() ? C.ConsumeIntegralInRange<int>(0, 9) : C.ConsumeIntegral<int>();
            for (auto& X : Spectrum)
                X = std::complex<double>(C.ConsumeIntegral<int16_t>() / 32768.0, 0.0);
            TRACE("fft(Order %d)\n", Order);
            D.fft(Spectrum.data(), Order);
            break;
        }
        case 8:
        case 9: {
            const bool Vibration = Choice == 8;
            const int V1 = C.ConsumeIntegral<int>(), V2 = C.ConsumeIntegral<int>();
            const int Span = C.ConsumeIntegral<int>();
            TRACE("%s(%d, %d, %d)\n", Vibration ? "IsVibration" : "IsGranulityValid", V1, V2, Span);
            if (Vibration)
                D.IsVibration(A.Samples.data(), V1, V2, Span);
            else
                D.IsGranulityValid(A.Samples.data(), V1, V2, Span);
            break;
        }
        default: {
            const int Value = C.ConsumeIntegral<int>();
            TRACE("SetCalibrationCount(%d)\n", Value);
            D.SetCalibrationCount(Value);
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const size_t Control = std::min(Size, ControlBytes);
    FuzzedDataProvider C(Data, Control);
    TSampleSource Source(Data + Control, Size - Control);
    // The mode comes first from the back of the control block (where the
    // provider reads integers), so a zero block is a plain run.
    const auto Mode = static_cast<TMode>(C.ConsumeIntegralInRange<uint8_t>(0, 1));
    if (Mode == TMode::Run)
        FuzzRun(C, Source);
    else
        FuzzAnalysis(C, Source);
    return 0;
}

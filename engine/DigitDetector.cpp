// TDigitDetector: the component (storage, properties, events) and its run
// control: starting and stopping runs, the blocking and non-blocking modes,
// and how events reach the owner. See DigitDetector.h for the overview and
// the rules every handler may rely on.
//
// The other units of the detector: DetectionDriver.cpp (the step that pulls
// a buffer and walks through it), ToneRecognition.cpp (fft, DetectTone),
// SampleParams.cpp (per-sample measures and sound segments),
// PulseAnalysis.cpp (pulse scanning and the digit decision) and
// DigitDetectorThread.cpp (the worker).
#include "DigitDetector.h"

#include "DetectorInternals.h"
#include "DigitDetectorThread.h"
#include "VectorPaths.h"
#include "WideToneRecognition.h"

#include "WidePulseAnalysis.h"
#include "rtl/Registry.h"
#include "rtl/SynchronizerGuard.h"

#include <limits>
#include <string>
#include <thread>

using Digitdetector::Internal::TDetectorDestroyed;

// ============================================================================
// Component frame
// ============================================================================

TDigitDetector::TDigitDetector(TComponent* AOwner)
    : TComponent(AOwner), FDonePosition(0), FHeldCount(0), FStopped(true), FEndNotified(false),
      FCurrentTimeTicks(0), FCurrentPosition(0), FIgnorePulseDigits(false), FBlocking(true),
      FPriority(tpLowest), FAnalysedLength(std::numeric_limits<int>::max()) {
    FLock = new TMultiReadExclusiveWriteSynchronizer;
    FDeltas = new unsigned short[ChunkSamples]();
    FLevels = new float[ChunkSamples + LevelSpareEntries]();
    FPulses = new TPulse*[PulseListSize];
    FDigitRing = new TDigitRecord*[DigitRingSize];
    for (int I = 0; I < PulseListSize; ++I)
        FPulses[I] = new TPulse;
    for (int I = 0; I < DigitRingSize; ++I)
        FDigitRing[I] = new Digitdetector::Internal::THeldRecord;
    FPulseCount = 0;
    FLastPeakPosition = 0;
    FPhaseScores = new float[PhaseScoreSize]();
    FSpectrum = new std::complex<double>[SpectrumSize]();
    // The wide tone receiver is built when a wide run first needs it: its
    // filters' constants (computed once per process) cost a classic run's
    // start-up most of its time.
    FWideTone = nullptr;
    FSwapPairs = new int[ToneWindow];
    FTwiddles = new std::complex<double>[ToneWindow];
    FTwiddleLanes = new double[4 * ToneWindow];
    FBitReversed = new int[ToneWindow];
    FScalar = Digitdetector::ScalarPaths();
    FWidePulse = new TWidePulseReceiver;
    BuildToneTables();
}

TDigitDetector::~TDigitDetector() {
    // Announced before the lock is taken: a step in progress on the worker
    // learns it before its next supply or event, not after it ends.
    FDestroying = true;
    TStepFrame* Frame;
    {
        TWriteGuard Hold(*FLock);
        FStopped = true;
        Frame = FStep;
    }
    if (Frame && Frame->Thread == std::this_thread::get_id()) {
        // Destroyed from a handler that a step on this thread called: the
        // step's hold on the lock ends here, and the step leaves untouched.
        Frame->Destroyed = true;
        FStep = nullptr;
        FLock->EndWrite();
    }
    if (FThread) {
        FThread->Terminate();
        if (FThread->IsCurrentThread()) {
            // Destroyed from DoSupplyBuffer on the worker: it cannot wait
            // for itself, so it frees itself when its step has left.
            FThread->SetFreeOnTerminate(true);
        } else {
            if (FThread->GetSuspended())
                FThread->Resume();
            FThread->WaitFor();
            delete FThread;
        }
        FThread = nullptr;
    }
    delete[] FPhaseScores;
    for (int I = 0; I < PulseListSize; ++I)
        delete FPulses[I];
    for (int I = 0; I < DigitRingSize; ++I)
        delete static_cast<Digitdetector::Internal::THeldRecord*>(FDigitRing[I]);
    delete[] FPulses;
    delete[] FDigitRing;
    delete[] FSpectrum;
    delete FWideTone;
    delete[] FSwapPairs;
    delete[] FTwiddles;
    delete[] FTwiddleLanes;
    delete[] FBitReversed;
    delete FWidePulse;
    delete[] FDeltas;
    delete[] FLevels;
    delete FLock;
}

const TPublishedProperties& TDigitDetector::PublishedProperties() {
    auto Self = [](TObject* O) { return static_cast<TDigitDetector*>(O); };
    static const char* const PriorityNames[] = {
        "tpIdle", "tpLowest", "tpLower", "tpNormal", "tpHigher", "tpHighest", "tpTimeCritical"};
    static const char* const ReceptionNames[] = {"rcClassic", "rcWide"};
    static const char* const PulseCodeNames[] = {"pcStandard", "pcSweden", "pcNewZealand"};
    auto EventText = [](bool Assigned) { return std::string(Assigned ? "(assigned)" : ""); };
    static const TPublishedProperties Table = {
        BoolProperty<TDigitDetector>("Blocking", "true", &TDigitDetector::GetBlocking,
                                     &TDigitDetector::SetBlocking),
        BoolProperty<TDigitDetector>("IgnorePulseDigits", "false",
                                     &TDigitDetector::GetIgnorePulseDigits,
                                     &TDigitDetector::SetIgnorePulseDigits),
        {"Priority", "TThreadPriority", "tpLowest",
         [=](TObject* O) { return std::string(PriorityNames[Self(O)->GetPriority()]); },
         [=](TObject* O, const std::string& S) {
             for (int P = tpIdle; P <= tpTimeCritical; ++P)
                 if (S == PriorityNames[P]) {
                     Self(O)->SetPriority(static_cast<TThreadPriority>(P));
                     return true;
                 }
             return false;
         }},
        {"OnDigitDetected", "TDigitDetectedEvent", "",
         [=](TObject* O) { return EventText(bool(Self(O)->GetOnDigitDetected())); }, nullptr},
        {"DoSupplyBuffer", "TSupplyBufferEvent", "",
         [=](TObject* O) { return EventText(bool(Self(O)->GetDoSupplyBuffer())); }, nullptr},
        {"OnDetectionEnd", "TNotifyEvent", "",
         [=](TObject* O) { return EventText(bool(Self(O)->GetOnDetectionEnd())); }, nullptr},
        {"Reception", "TReception", "rcClassic",
         [=](TObject* O) { return std::string(ReceptionNames[Self(O)->GetReception()]); },
         [=](TObject* O, const std::string& S) {
             for (int R = rcClassic; R <= rcWide; ++R)
                 if (S == ReceptionNames[R]) {
                     Self(O)->SetReception(static_cast<TReception>(R));
                     return true;
                 }
             return false;
         }},
        {"PulseCode", "TPulseCode", "pcStandard",
         [=](TObject* O) { return std::string(PulseCodeNames[Self(O)->GetPulseCode()]); },
         [=](TObject* O, const std::string& S) {
             for (int C = pcStandard; C <= pcNewZealand; ++C)
                 if (S == PulseCodeNames[C]) {
                     Self(O)->SetPulseCode(static_cast<TPulseCode>(C));
                     return true;
                 }
             return false;
         }},
    };
    return Table;
}

// Every property of the detector stays in no category.
void Digitdetector::Register() {
    RegisterComponents("OrvanePackage", {ClassOf<TDigitDetector>()});
}

void TDigitDetector::SetCurrentPosition(int Position) {
    TWriteGuard Hold(*FLock);
    if (!FInDecode) {
        FCurrentTimeTicks += static_cast<unsigned>((Position - FCurrentPosition) / 8);
        FCurrentPosition = Position;
    }
}

int TDigitDetector::GetCurrentPosition() {
    TReadGuard Hold(*FLock);
    return FCurrentPosition;
}

unsigned TDigitDetector::GetCurrentTimeTicks() {
    TReadGuard Hold(*FLock);
    return FCurrentTimeTicks;
}

int TDigitDetector::GetDonePosition() {
    TReadGuard Hold(*FLock);
    return FDonePosition;
}

bool TDigitDetector::GetBlocking() {
    return FBlocking;
}

bool TDigitDetector::GetIgnorePulseDigits() {
    TReadGuard Hold(*FLock);
    return FIgnorePulseDigits;
}

void TDigitDetector::SetIgnorePulseDigits(bool Value) {
    TWriteGuard Hold(*FLock);
    FIgnorePulseDigits = Value;
}

TReception TDigitDetector::GetReception() {
    TReadGuard Hold(*FLock);
    return FReception;
}

void TDigitDetector::SetReception(TReception Value) {
    TWriteGuard Hold(*FLock);
    FReception = Value;
}

TPulseCode TDigitDetector::GetPulseCode() {
    TReadGuard Hold(*FLock);
    return FPulseCode;
}

void TDigitDetector::SetPulseCode(TPulseCode Value) {
    if (Value < pcStandard || Value > pcNewZealand)
        return;
    TWriteGuard Hold(*FLock);
    FPulseCode = Value;
}

char TDigitDetector::PulseDigitOf(int Pulses, TPulseCode Code) {
    Pulses = std::clamp(Pulses, 1, 10);
    int Digit = Pulses % 10;
    if (Code == pcSweden)
        Digit = Pulses - 1;
    else if (Code == pcNewZealand)
        Digit = 10 - Pulses;
    return static_cast<char>('0' + Digit);
}

TThreadPriority TDigitDetector::GetPriority() {
    TReadGuard Hold(*FLock);
    return FPriority;
}

void TDigitDetector::SetOnDigitDetected(TDigitDetectedEvent Handler) {
    TWriteGuard Hold(*FLock);
    FOnDigitDetected = std::move(Handler);
}

TDigitDetectedEvent TDigitDetector::GetOnDigitDetected() {
    TReadGuard Hold(*FLock);
    return FOnDigitDetected;
}

void TDigitDetector::SetDoSupplyBuffer(TSupplyBufferEvent Handler) {
    TWriteGuard Hold(*FLock);
    FDoSupplyBuffer = std::move(Handler);
}

TSupplyBufferEvent TDigitDetector::GetDoSupplyBuffer() {
    TReadGuard Hold(*FLock);
    return FDoSupplyBuffer;
}

void TDigitDetector::SetOnDetectionEnd(TNotifyEvent Handler) {
    TWriteGuard Hold(*FLock);
    FOnDetectionEnd = std::move(Handler);
}

TNotifyEvent TDigitDetector::GetOnDetectionEnd() {
    TReadGuard Hold(*FLock);
    return FOnDetectionEnd;
}

// ============================================================================
// Run control and event delivery
// ============================================================================

bool TDigitDetector::BeginDetect(int StartPosition, unsigned StartTimeTicks, bool DoubtSinglePulse,
                                 bool HoldDigits, bool ToneReleases) {
    TWriteGuard Hold(*FLock);
    // From a handler of a step the run may be stopped already; a new run can
    // start only once that step has delivered its end (that is, from
    // OnDetectionEnd), or the step would go on with the new run's state.
    if (!FStopped || (FStep && !FEndNotified))
        return false;
    FStopped = false;
    FEndNotified = false;
    FRunFailure = nullptr;
    FCurrentPosition = StartPosition;
    FCurrentTimeTicks = StartTimeTicks;
    FHeldCount = 0;
    FDonePosition = StartPosition;
    FRunStartPosition = StartPosition;
    FPulseDigitSeen = false;
    FRejectingTrain = false;
    ResetSampleParams();
    FCalibrationCount = 0;
    FToneReleases = ToneReleases;
    FRunReception = FReception;
    FRunPulseCode = FPulseCode;
    FWidePulse->Reset();
    if (FWideTone)
        FWideTone->Reset();
    if (HoldDigits) {
        FDoubtSinglePulse = true;
        FReleased = false;
    } else {
        FDoubtSinglePulse = DoubtSinglePulse;
        FReleased = true;
    }
    if (!FBlocking && FThread)
        FThread->Resume();
    return true;
}

void TDigitDetector::EndDetect() {
    TWriteGuard Hold(*FLock);
    FStopped = true;
}

bool TDigitDetector::ContinueDetect() {
    if (FStopped || !FBlocking)
        return false;
    bool Refused;
    Step(Refused);
    return !Refused;
}

std::exception_ptr TDigitDetector::GetRunFailure() {
    TReadGuard Hold(*FLock);
    return FRunFailure;
}

void TDigitDetector::SetBlocking(bool Value) {
    TWriteGuard Hold(*FLock);
    if (Value == FBlocking || !FStopped || FInSynchronize || FStep)
        return;
    if (IsDesigning()) {
        FBlocking = Value;
        return;
    }
    if (!Value) {
        FThread = new TDigitDetectorThread(this);
        FThread->SetPriority(FPriority);
        FBlocking = false;
        return;
    }
    // The worker takes the lock between its steps: it is let go while the
    // worker ends.
    TDigitDetectorThread* Worker = FThread;
    Worker->Terminate();
    Hold.Unlock();
    if (Worker->GetSuspended())
        Worker->Resume();
    Worker->WaitFor();
    delete Worker;
    TWriteGuard Again(*FLock);
    FThread = nullptr;
    FBlocking = true;
}

void TDigitDetector::SetPriority(TThreadPriority Value) {
    TWriteGuard Hold(*FLock);
    if (!IsDesigning() && !FBlocking && FThread)
        FThread->SetPriority(Value);
    FPriority = Value;
}

void TDigitDetector::NotifyDigitDetected(char Digit, unsigned TimeTicks, bool IsDTMF) {
    if (!FOnDigitDetected || FDestroying)
        return;
    if (FBlocking) {
        // A copy, so that a handler may reassign the event while it runs.
        TDigitDetectedEvent Handler = FOnDigitDetected;
        TStepFrame* Frame = FStep;
        Handler(this, Digit, TimeTicks, IsDTMF);
        LeaveIfDestroyed(Frame);
        return;
    }
    DeliverThroughWorker(Digit, TimeTicks, IsDTMF);
}

void TDigitDetector::ReportDigit(char Digit, unsigned TimeTicks, bool IsDTMF, int BeginPosition,
                                 int EndPosition, float Evidence) {
    FReportedBegin = BeginPosition;
    FReportedEnd = EndPosition;
    FReportedEvidence = Evidence;
    // The analysis names a train by its count in the standard code ('0' for
    // ten); the run's code turns that count into the country's digit.
    if (!IsDTMF && FRunPulseCode != pcStandard && Digit >= '0' && Digit <= '9')
        Digit = PulseDigitOf(Digit == '0' ? 10 : Digit - '0', FRunPulseCode);
    NotifyDigitDetected(Digit, TimeTicks, IsDTMF);
}

void TDigitDetector::GetReportedSpan(int& BeginPosition, int& EndPosition) {
    BeginPosition = FReportedBegin;
    EndPosition = FReportedEnd;
}

double TDigitDetector::GetReportedEvidence() {
    return FReportedEvidence;
}

void TDigitDetector::NotifyDetectionEnd() {
    if (!FOnDetectionEnd)
        return;
    FEndNotified = true;
    if (FDestroying)
        return;
    if (FBlocking) {
        TNotifyEvent Handler = FOnDetectionEnd;
        TStepFrame* Frame = FStep;
        Handler(this);
        LeaveIfDestroyed(Frame);
        return;
    }
    DeliverThroughWorker('Z', EndMarkerTicks, false);
}

// Non-blocking mode: the event runs on the main thread while this one
// waits, with the lock released so that the handler may call the detector.
void TDigitDetector::DeliverThroughWorker(char Digit, unsigned TimeTicks, bool IsDTMF) {
    // The lock is taken again however the delivery ends: an exception from
    // the handler comes back through Synchronize and ends the step, which
    // expects to hold the lock.
    struct TRetake {
        TDigitDetector* Detector;
        ~TRetake() {
            Detector->FLock->BeginWrite();
            Detector->FInSynchronize = false;
        }
    };
    FInSynchronize = true;
    FLock->EndWrite();
    TRetake Retake{this};
    FThread->DeliverEvent(Digit, TimeTicks, IsDTMF);
}

void TDigitDetector::LeaveIfDestroyed(const TStepFrame* Frame) {
    if (Frame && Frame->Destroyed)
        throw TDetectorDestroyed{};
}

int TDigitDetector::DecodeDialing() {
    bool Refused;
    return Step(Refused);
}

// One step under the write lock, never inside another step. Whatever a
// handler does, the lock is released once and the step frame cleared, unless
// the handler destroyed the detector (then nothing of it is touched).
int TDigitDetector::Step(bool& Refused) {
    FLock->BeginWrite();
    Refused = FStep != nullptr;
    if (Refused) {
        FLock->EndWrite();
        return -1;
    }
    TStepFrame Frame;
    FStep = &Frame;
    int Result;
    try {
        Result = StepLocked();
    } catch (const TDetectorDestroyed&) {
        return -1;
    } catch (...) {
        try {
            EndRunAfterFailure(std::current_exception());
        } catch (const TDetectorDestroyed&) {
            return -1;
        }
        Result = FDonePosition;
    }
    FStep = nullptr;
    FLock->EndWrite();
    return Result;
}

// A handler threw: the run ends here, as if stopped, and the owner hears
// the end once. A second failure, from OnDetectionEnd itself, is dropped:
// the run has ended either way.
void TDigitDetector::EndRunAfterFailure(std::exception_ptr Failure) {
    FInDecode = false;
    FStopped = true;
    if (!FRunFailure)
        FRunFailure = std::move(Failure);
    if (FEndNotified)
        return;
    try {
        NotifyDetectionEnd();
    } catch (const TDetectorDestroyed&) {
        throw;
    } catch (...) {
    }
}

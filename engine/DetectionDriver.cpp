// The detection driver: one step pulls a buffer from the owner and walks
// through it in chunks of at most 80000 samples. Over each chunk it measures
// the per-sample deltas and levels, then alternates tone recognition with
// pulse-digit decisions over the stretches between tones, holds or reports
// the digits, and advances the stream by what it consumed; samples kept back
// (a train or tone that may go on) are asked for again in the next step.
#include "DigitDetector.h"

#include "DetectorInternals.h"
#include "WidePulseAnalysis.h"
#include "WideToneRecognition.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

using Digitdetector::Internal::MinToneStretch;

constexpr int OpenPulseMargin = 16000;   // samples kept back without a tone, 2 s
constexpr int ClosedPulseMargin = 800;   // near a tone or at the stream end, 100 ms
constexpr int OpenToneKeepLimit = 16000; // a pending tone longer than this...
constexpr int OpenToneSkip = 8000;       // ...resumes 1 s after its start
constexpr int FirstDigitLeadIn = 240;    // done position before a first pulse digit, 30 ms
constexpr int JammedTrainGap = 1500;     // clicks this close continue a rejected train
// A wide reception's one-pulse digit that no train of the line's dial ever
// confirmed: a break and its make, and nothing to compare them with.
constexpr float UnconfirmedOneEvidence = 0.3f;

using Digitdetector::Internal::THeldRecord;

} // namespace

template <class Visit> void TDigitDetector::ForEachHeld(Visit&& Visitor) {
    // Only the last DigitRingSize records survive, oldest first. A visitor
    // returns false to stop the walk.
    int Count = std::min(FHeldCount, DigitRingSize);
    int First = FHeldCount <= DigitRingSize ? 0 : FHeldCount % DigitRingSize;
    for (int N = 0; N < Count; ++N)
        if (!Visitor(*FDigitRing[(First + N) % DigitRingSize]))
            return;
}

void TDigitDetector::ReportHeld(TDigitRecord& Held) {
    if (ResolveHeld(Held))
        ReportDigit(Held.Digit, Held.TimeTicks, Held.IsDTMF, Held.BeginPosition, Held.EndPosition,
                    Held.Evidence);
}

bool TDigitDetector::ResolveHeld(TDigitRecord& Held) {
    if (!Held.AwaitsDial)
        return true;
    const TWidePulseReceiver::TOnePulse& One = static_cast<THeldRecord&>(Held).One;
    if (FWidePulse->KnowsDial()) {
        Held.Evidence = 1;
        return FWidePulse->IsDialsOne(One);
    }
    // The stream (or the pulse analysis) ended before the dial showed
    // itself: on a quiet line a break with its make is still most likely a
    // dialled 1; a lone click proves nothing.
    Held.Evidence = UnconfirmedOneEvidence;
    return FWidePulse->IsPlausibleOne(One);
}

bool TDigitDetector::HoldsOneAwaitingDial() {
    bool Awaits = false;
    ForEachHeld([&](TDigitRecord& Held) {
        Awaits = Held.AwaitsDial;
        return !Awaits;
    });
    return Awaits;
}

void TDigitDetector::SetDoneAtLeastRunStart(int Position) {
    FDonePosition = std::max(Position, FRunStartPosition);
}

void TDigitDetector::EndStepAfterStop() {
    FInDecode = false;
    if (!FEndNotified)
        NotifyDetectionEnd();
}

int TDigitDetector::StepLocked() {
    if (FStopped) {
        if (!FEndNotified)
            NotifyDetectionEnd();
        return FDonePosition;
    }
    // Taken once: a change from an event handler takes effect at the next
    // step, so the arrays and the analysis always agree.
    const bool IgnorePulse = FIgnorePulseDigits;

    if (IgnorePulse && FOnDigitDetected && FHeldCount > 0) {
        bool StoppedDuringFlush = false;
        ForEachHeld([&](TDigitRecord& Record) {
            if (!Record.IsDTMF)
                return true;
            ReportDigit(Record.Digit, Record.TimeTicks, true, Record.BeginPosition,
                        Record.EndPosition);
            FDonePosition = Record.EndPosition;
            StoppedDuringFlush = FStopped;
            return !StoppedDuringFlush;
        });
        if (StoppedDuringFlush) {
            EndStepAfterStop();
            return FDonePosition;
        }
        FHeldCount = 0;
        FReleased = true;
    }

    FInDecode = true;
    FFinalChunk = false;
    if (!FDoSupplyBuffer) {
        FInDecode = false;
        return -1;
    }
    FSupplyBuffer = nullptr;
    FSupplyIsLast = false;
    FSupplyLength = 0;
    {
        // A copy, so that the handler may reassign the event while it runs.
        TSupplyBufferEvent Supply = FDoSupplyBuffer;
        TStepFrame* Frame = FStep;
        // Destruction may have begun while this step waited for the lock or
        // ran: the owner's supplier is not called once it has.
        if (FDestroying) {
            EndStepAfterStop();
            return FDonePosition;
        }
        Supply(this, FSupplyBuffer, FSupplyLength, FSupplyIsLast, FCurrentPosition);
        LeaveIfDestroyed(Frame);
    }
    // Positions are ints: a stream ends where its positions would overflow
    // (2^31 samples, 74 hours from position 0).
    if (FSupplyBuffer && static_cast<std::int64_t>(FCurrentPosition) + FSupplyLength >
                             std::numeric_limits<int>::max()) {
        FSupplyLength = std::numeric_limits<int>::max() - FCurrentPosition;
        FSupplyIsLast = true;
    }
    if (FSupplyLength < 0)
        FSupplyBuffer = nullptr;

    bool ConsumedBuffer = false;
    for (;;) {
        if (FStopped || !FSupplyBuffer || (!FSupplyIsLast && FSupplyLength < MinSupplySamples))
            break;
        if (FSupplyLength > ChunkSamples) {
            FChunkLength = ChunkSamples;
        } else {
            FChunkLength = FSupplyLength;
            if (FSupplyIsLast)
                FFinalChunk = true;
        }
        if (!IgnorePulse && FRunReception == rcWide) {
            FWidePulse->Feed(FSupplyBuffer, FCurrentPosition, FChunkLength);
            FAnalysedLength = FChunkLength;
        } else if (!IgnorePulse) {
            GetSampleParams(FDeltas, FLevels, FSupplyBuffer, FChunkLength);
            FillLevelSpares(FLevels, FChunkLength);
        } else {
            // The chunk is the analysed data, measured or not.
            FAnalysedLength = FChunkLength;
        }
        FChunkPosition = 0;
        FChunkGoesOn = true;
        while (FChunkLength - MinToneStretch > FChunkPosition && FChunkGoesOn)
            if (!RunPass(IgnorePulse))
                return FDonePosition;
        if (FRunReception == rcWide && FFinalChunk && !RunWideToneTail())
            return FDonePosition;

        FCurrentPosition += FChunkPosition;
        FCurrentTimeTicks += static_cast<unsigned>(FChunkPosition / 8);
        if (FChunkLength != FSupplyLength) {
            FSupplyLength -= FChunkPosition;
            FSupplyBuffer += FChunkPosition;
            continue;
        }
        if (FSupplyIsLast) {
            int Rest = FSupplyLength - FChunkPosition;
            FCurrentPosition += Rest;
            FCurrentTimeTicks += static_cast<unsigned>(Rest / 8);
            if (FOnDigitDetected && FHeldCount > 0) {
                bool StoppedDuringRelease = false;
                ForEachHeld([&](TDigitRecord& Record) {
                    if (!(IgnorePulse && !Record.IsDTMF))
                        ReportHeld(Record);
                    StoppedDuringRelease = FStopped;
                    return !StoppedDuringRelease;
                });
                if (StoppedDuringRelease) {
                    EndStepAfterStop();
                    return FDonePosition;
                }
            }
            FStopped = true;
        }
        ConsumedBuffer = true;
        break;
    }

    if (FReleased && ConsumedBuffer)
        FDonePosition = FCurrentPosition;
    FInDecode = false;
    if (FStopped && !FEndNotified)
        NotifyDetectionEnd();
    return FDonePosition;
}

bool TDigitDetector::RunPass(bool IgnorePulse) {
    FToneBegin = FChunkPosition;
    FToneEnd = FChunkLength;
    FToneDigit = ' ';
    FToneFound = FRunReception == rcWide
                     ? DetectWideTone(FToneBegin, FToneEnd, FToneDigit, FSupplyBuffer,
                                      FCurrentPosition, FFinalChunk)
                     : DetectTone(FToneBegin, FToneEnd, FToneDigit, FSupplyBuffer, FSpectrum);

    if (FToneDigit == ' ') {
        FPulseLimit = FChunkLength;
        FPulseMargin = OpenPulseMargin;
    } else {
        FPulseLimit = FToneDigit == '.' ? FToneEnd : FToneBegin;
        FPulseMargin = ClosedPulseMargin;
    }
    if (FFinalChunk)
        FPulseMargin = ClosedPulseMargin;

    FPulseBegin = FChunkPosition;
    FPulseEnd = FPulseLimit;
    FPulseFound = true;
    bool TrainUnfinished = false;
    while (!IgnorePulse && FPulseFound && FPulseLimit - FPulseMargin > FPulseBegin) {
        FPulseDoubt = FDoubtSinglePulse;
        if (FRunReception == rcWide)
            FPulseFound = FWidePulse->DetectDigit(FCurrentPosition, FPulseBegin, FPulseEnd,
                                                  FPulseMargin == ClosedPulseMargin, FPulseDigit,
                                                  FPulseDoubt, FPeriodOut);
        else
            FPulseFound = DetectPulseDigit(FPulseBegin, FPulseEnd, FPulseDigit, FPulseDoubt,
                                           FPeriodOut, FPairSpacingOut, FPulseCount, FSupplyBuffer,
                                           FDeltas, FLevels, FPulses, FPhaseScores);
        if (FPulseFound) {
            if (FPulseDigit == ' ') {
                FRejectingTrain = false;
            } else if (FRejectingTrain &&
                       FCurrentPosition + FPulseBegin <
                           static_cast<std::int64_t>(FRejectedTrainEnd) + JammedTrainGap) {
                // The rest of a train too long to analyse: no digit from it.
                FPulseDigit = '-';
                FRejectedTrainEnd = FCurrentPosition + FPulseEnd;
            } else {
                FRejectingTrain = false;
            }
        }
        if (FPulseFound && FPulseDigit != ' ' && FPulseDigit != '-') {
            if (!HandlePulseDigit())
                return false;
            FPulseDigitSeen = true;
        }
        if (FPulseFound && (FPulseDigit == ' ' || FPulseDigit == '-')) {
            if (!FPulseDigitSeen || FReleased)
                SetDoneAtLeastRunStart(FCurrentPosition + FPulseEnd);
        }
        if (FPulseFound) {
            FPulseBegin = FPulseEnd;
            FPulseEnd = FPulseLimit;
        } else {
            // A restart never lies before the chunk: the stream must not go
            // backwards past samples already consumed.
            if (FPulseBegin < 0)
                FPulseBegin = 0;
            if (FPulseMargin == ClosedPulseMargin)
                FPulseBegin = FPulseEnd = FPulseLimit;
            else
                TrainUnfinished = true;
        }
    }
    FChunkPosition = FPulseBegin;
    if (FPulseMargin == OpenPulseMargin)
        FChunkGoesOn = false;

    // A train that starts at the chunk's first sample and does not end within
    // a full chunk can never be analysed whole: asking for the same position
    // again would hang the run. Reject it and go on from where pulse analysis
    // would have stopped; the rest of the train is rejected as it comes.
    if (TrainUnfinished && FChunkPosition == 0 && FChunkLength == ChunkSamples && FToneFound &&
        FToneDigit == ' ') {
        FChunkPosition = FPulseLimit - FPulseMargin;
        FRejectingTrain = true;
        FRejectedTrainEnd = FCurrentPosition + FChunkPosition;
        if (!FPulseDigitSeen || FReleased)
            SetDoneAtLeastRunStart(FCurrentPosition + FChunkPosition);
    }

    if (FToneFound && FToneDigit != ' ') {
        if (!HandleToneDigit())
            return false;
        FChunkPosition = FToneEnd;
    }
    if (FToneFound && FToneDigit == ' ' && IgnorePulse)
        FChunkPosition = FToneEnd;
    if (!FToneFound) {
        if (FToneEnd - FToneBegin > OpenToneKeepLimit)
            FToneBegin += OpenToneSkip;
        if (FFinalChunk && FSupplyLength - FToneEnd < MinToneStretch)
            FToneBegin = FToneEnd;
        FChunkPosition = FToneBegin;
        FChunkGoesOn = false;
    }
    return true;
}

bool TDigitDetector::DetectWideTone(int& Begin, int& End, char& Digit, short* Samples,
                                    int StreamOffset, bool StreamEnds) {
    if (!FWideTone) {
        // As it would have been built with the detector and reset with the
        // run.
        FWideTone = new TWideToneReceiver(FScalar);
        FWideTone->Reset();
    }
    return FWideTone->Detect(Begin, End, Digit, Samples, FAnalysedLength, StreamOffset, StreamEnds);
}

// Wide reception: the last samples of the stream, too few for a pass, may
// still hold keys (a key often sounds until the recording stops). Tones
// only; no pulse train fits there.
bool TDigitDetector::RunWideToneTail() {
    while (FChunkLength - FChunkPosition >= TWideToneReceiver::MinStretch) {
        FToneBegin = FChunkPosition;
        FToneEnd = FChunkLength;
        FToneDigit = ' ';
        FToneFound =
            DetectWideTone(FToneBegin, FToneEnd, FToneDigit, FSupplyBuffer, FCurrentPosition, true);
        if (!FToneFound || FToneDigit == ' ')
            break;
        if (!HandleToneDigit())
            return false;
        FChunkPosition = FToneEnd;
    }
    return true;
}

bool TDigitDetector::HandlePulseDigit() {
    // Wide reception: a one-pulse train the line's dial has not yet shown
    // waits for it, and every digit after it waits too, in order.
    const bool Wide = FRunReception == rcWide;
    const bool AwaitsDial = Wide && FWidePulse->GetOneEvidence() == TWidePulseReceiver::oePending;
    if (AwaitsDial)
        FReleased = false;
    if (!FReleased) {
        auto& Record = static_cast<THeldRecord&>(*FDigitRing[FHeldCount % DigitRingSize]);
        Record.Digit = FPulseDigit;
        Record.IsDTMF = false;
        Record.BeginPosition = FCurrentPosition + FPulseBegin;
        Record.EndPosition = FCurrentPosition + FPulseEnd;
        Record.TimeTicks = static_cast<unsigned>(FPulseBegin / 8) + FCurrentTimeTicks;
        Record.Evidence = 1;
        Record.AwaitsDial = AwaitsDial;
        if (AwaitsDial)
            Record.One = FWidePulse->GetOnePulse();
        ++FHeldCount;
        // In wide reception the train that shows the dial is what the held
        // digits wait for.
        bool Convincing = FPulseDigit > '3' || FPulseDigit == '0' ||
                          (Wide && !AwaitsDial && FWidePulse->KnowsDial());
        if (Convincing) {
            FReleased = true;
            FDoubtSinglePulse = FPulseDoubt;
            if (FOnDigitDetected) {
                bool StoppedDuringRelease = false;
                ForEachHeld([&](TDigitRecord& Held) {
                    if (Held.Digit == '!' && !FDoubtSinglePulse)
                        Held.Digit = '1';
                    ReportHeld(Held);
                    if (FStopped) {
                        FDonePosition = Held.EndPosition;
                        StoppedDuringRelease = true;
                    }
                    return !StoppedDuringRelease;
                });
                if (StoppedDuringRelease) {
                    EndStepAfterStop();
                    return false;
                }
            }
            FHeldCount = 0;
            FDonePosition = FCurrentPosition + FPulseEnd;
        } else if (!FPulseDigitSeen) {
            SetDoneAtLeastRunStart(FCurrentPosition + FPulseBegin - FirstDigitLeadIn);
        }
        return true;
    }
    if (FOnDigitDetected) {
        ReportDigit(FPulseDigit, static_cast<unsigned>(FPulseBegin / 8) + FCurrentTimeTicks, false,
                    FCurrentPosition + FPulseBegin, FCurrentPosition + FPulseEnd);
        if (FStopped) {
            FDonePosition = FCurrentPosition + FPulseEnd;
            EndStepAfterStop();
            return false;
        }
    }
    return true;
}

bool TDigitDetector::HandleToneDigit() {
    // A one-pulse digit awaiting its dial is not released by a tone: the
    // tone is held behind it.
    const bool Awaiting =
        FRunReception == rcWide && !FReleased && HoldsOneAwaitingDial() && !FWidePulse->KnowsDial();
    if (FToneReleases && FToneDigit != '.' && !Awaiting) {
        // Each held record goes out as what it is: a pulse digit a tone
        // releases is still a pulse digit (and a '!' stays '!': the tone
        // proves nothing of a lone click).
        bool StoppedDuringRelease = false;
        ForEachHeld([&](TDigitRecord& Held) {
            ReportHeld(Held);
            FDonePosition = Held.EndPosition;
            StoppedDuringRelease = FStopped;
            return !StoppedDuringRelease;
        });
        if (StoppedDuringRelease) {
            EndStepAfterStop();
            return false;
        }
        FHeldCount = 0;
        FReleased = true;
    }
    if (!FReleased) {
        TDigitRecord& Record = *FDigitRing[FHeldCount % DigitRingSize];
        Record.Digit = FToneDigit;
        Record.IsDTMF = true;
        Record.Evidence = 1;
        Record.AwaitsDial = false;
        Record.BeginPosition = FCurrentPosition + FToneBegin;
        Record.EndPosition = FCurrentPosition + FToneEnd;
        Record.TimeTicks = static_cast<unsigned>(FToneBegin / 8) + FCurrentTimeTicks;
        ++FHeldCount;
        return true;
    }
    if (FOnDigitDetected) {
        ReportDigit(FToneDigit, static_cast<unsigned>(FToneBegin / 8) + FCurrentTimeTicks, true,
                    FCurrentPosition + FToneBegin, FCurrentPosition + FToneEnd);
        if (FStopped) {
            FDonePosition = FCurrentPosition + FToneEnd;
            EndStepAfterStop();
            return false;
        }
    }
    return true;
}

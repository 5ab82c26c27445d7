// The worker thread of a non-blocking detector; see DigitDetectorThread.h.
#include "DigitDetectorThread.h"

#include "rtl/SynchronizerGuard.h"

#include <chrono>
#include <thread>

void TDigitDetectorThread::DeliverEvent(char Digit, unsigned TimeTicks, bool IsDTMF) {
    FDigit = Digit;
    FTimeTicks = TimeTicks;
    FIsDTMF = IsDTMF;
    Synchronize([this] { DoDeliver(); });
}

void TDigitDetectorThread::Execute() {
    while (!Terminated()) {
        // A run stopped by EndDetect before this thread got to a step
        // still owes its end event: take one more step to deliver it,
        // so that whether the owner hears the end never depends on the
        // moment of the stop. Suspend only when nothing is owed.
        bool Stopped;
        {
            TReadGuard Hold(*FDetector->FLock);
            Stopped =
                FDetector->FStopped && (FDetector->FEndNotified || !FDetector->FOnDetectionEnd);
        }
        if (Stopped) {
            Suspend();
            if (Terminated())
                break;
        }
        int Before = StreamPosition();
        FDetector->DecodeDialing();
        // Terminated during the step: the detector may be gone (its
        // supply handler destroyed it on this thread).
        if (Terminated())
            break;
        // A supplier that has nothing new yet would otherwise make this
        // loop spin a core; the pause changes no result.
        if (StreamPosition() == Before)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int TDigitDetectorThread::StreamPosition() {
    TReadGuard Hold(*FDetector->FLock);
    return FDetector->FStopped ? -1 : FDetector->FCurrentPosition;
}

void TDigitDetectorThread::DoDeliver() {
    if (FDetector->FDestroying)
        return;
    if (FDigit == 'Z') {
        if (FDetector->FOnDetectionEnd) {
            TNotifyEvent Handler = FDetector->FOnDetectionEnd;
            Handler(FDetector);
        }
    } else if (FDetector->FOnDigitDetected) {
        TDigitDetectedEvent Handler = FDetector->FOnDigitDetected;
        Handler(FDetector, FDigit, FTimeTicks, FIsDTMF);
    }
}

// TDigitDetectorThread: the worker of a non-blocking detector. It runs the
// detection steps over and over while a run is active, suspends itself when
// the run has stopped and its end has been delivered, and hands every event
// to the main thread through Synchronize. Private to the detector.
#pragma once

#include "DigitDetector.h"
#include "rtl/Thread.h"

class TDigitDetectorThread : public TThread {
public:
    explicit TDigitDetectorThread(TDigitDetector* Detector) : TThread(true), FDetector(Detector) {}
    ~TDigitDetectorThread() override = default;

    // Runs the owner's handler on the main thread and waits for it.
    void DeliverEvent(char Digit, unsigned TimeTicks, bool IsDTMF);

protected:
    void Execute() override;

private:
    int StreamPosition();
    // Main thread. The handler may destroy the detector and this thread
    // with it: nothing of either is touched once it has been called.
    void DoDeliver();

    TDigitDetector* FDetector;
    char FDigit = ' ';
    unsigned FTimeTicks = 0;
    bool FIsDTMF = false;
};

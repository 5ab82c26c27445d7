// Pieces the units of the detector share and nobody else sees: the frame of
// the step in progress, the marker that unwinds a step whose detector a
// handler destroyed, and limits that more than one unit relies on.
#pragma once

#include "DigitDetector.h"
#include "WidePulseAnalysis.h"

#include <algorithm>
#include <thread>

// The step a handler was called from, on that handler's stack. A handler
// that destroys the detector on the step's own thread marks the frame, and
// the step leaves through TDetectorDestroyed without touching the object.
struct TDigitDetector::TStepFrame {
    std::thread::id Thread = std::this_thread::get_id();
    bool Destroyed = false;
};

namespace Digitdetector::Internal {

// An entry of the detector's ring of held digits.
struct THeldRecord : TDigitRecord {
    TWidePulseReceiver::TOnePulse One;
};

// Thrown after a handler has destroyed the detector on the stack of the step
// that called it: the step leaves without touching the object. Never leaves
// the detector.
struct TDetectorDestroyed {};

constexpr int MinToneStretch = 1024;        // samples DetectTone needs
constexpr double SampleScale = 1.0 / 32768; // raw sample to full scale

// Keeps both ends of a stretch within the analysed data [0, Length]; a
// reversed stretch stays reversed, and so empty.
inline void ClampStretch(int& Begin, int& End, int Length) {
    Begin = std::clamp(Begin, 0, Length);
    End = std::clamp(End, 0, Length);
}

} // namespace Digitdetector::Internal

/*
 * Implements the workbench that keeps the batch's last recording for study. The constructor
 * allocates the arrays the detector fills (phase scores, pulse list, spectrum, deltas, levels),
 * and the destructor ends detection before freeing them. After a batch, AnalyseLastRecording fills
 * the deltas and levels. The stepping methods then run the detector over a range that starts where
 * the previous step ended, or at the scroll position once the view has moved, and bring the view
 * to what was found. ViewMoved ties the steps to the view: a successful step clears it, a failed
 * step sets it, and the form sets it when the user scrolls or selects.
 */
#include "BatchLogic.h"

#include "ReservedArray.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Levels holds spare entries past the largest recording. FillLevelSpares writes them after the
// levels themselves.
constexpr size_t LevelCount = TBatchRun::MaxSamples + TDigitDetector::LevelSpareEntries;

// Segment shapes of the stepping commands: Silence, Ceiling, Rise, Fall,
// Refine, DeltaRatio, LevelPerSample, DropPerSample, MinLength, MinDelta.
using TStepSet = TDigitDetector::TSoundShape;
// The shapes are indexed by TPulseCommand, so their order must stay FirstPulse, NextPulse,
// NextMinor, LastPulse.
constexpr TStepSet StepSets[] = {
    {3.0f, 5.0f, 0.5f, 0.25f, false, 500.0f, 0.02f, 0.02f, 40, 10000.0f}, // First Pulse
    {3.0f, 7.0f, 0.5f, 0.25f, true, 500.0f, 0.1f, 0.1f, 40, 10000.0f},    // Next Pulse
    {1.0f, 100.0f, 0.1f, 0.05f, true, 500.0f, 0.1f, 0.05f, 20, 2000.0f},  // Next Minor
    {3.0f, 27.0f, 0.5f, 0.25f, true, 500.0f, 0.05f, 0.02f, 40, 10000.0f}, // Last Pulse
};

} // namespace

TBatchLogic::TBatchLogic(TComponent* AOwner, TBatchDisplay* Display) : TBatchRun(AOwner, Display) {
    // The trailing () zero-fills the scores and, below, the spectrum. The pulse list is an array
    // of pulses allocated one by one, and each is deleted in the destructor.
    PhaseScores = new float[TDigitDetector::PhaseScoreSize]();
    Pulses = new TPulse*[TDigitDetector::PulseListSize];
    for (int I = 0; I < TDigitDetector::PulseListSize; ++I)
        Pulses[I] = new TPulse;
    Spectrum = new std::complex<double>[TDigitDetector::SpectrumSize]();
    // Deltas and Levels come from ReservedArray and are released with the same counts they were
    // reserved with.
    Deltas = ReservedArray::Reserve<unsigned short>(MaxSamples);
    Levels = ReservedArray::Reserve<float>(LevelCount);
}

TBatchLogic::~TBatchLogic() {
    // A batch still running reports to this object until its worker is gone.
    DigitDetector1->EndDetect();
    // The arrays are freed only after EndDetect, because a running detection writes into them.
    delete[] PhaseScores;
    for (int I = 0; I < TDigitDetector::PulseListSize; ++I)
        delete Pulses[I];
    delete[] Pulses;
    delete[] Spectrum;
    ReservedArray::Release(Deltas, MaxSamples);
    ReservedArray::Release(Levels, LevelCount);
}

std::string TBatchLogic::DialogFilter() {
    return std::string("Recordings|") + TRecordingReader::DialogPatterns +
           "|raw files|*.raw|All files|*";
}

// Resets the detector's sample parameters, reads the deltas and levels of Samples, then fills the
// level spares past SampleCount.
void TBatchLogic::AnalyseLastRecording() {
    DigitDetector1->ResetSampleParams();
    DigitDetector1->GetSampleParams(Deltas, Levels, Samples, SampleCount);
    TDigitDetector::FillLevelSpares(Levels, SampleCount);
}

// ---------------------------------------------------------------------------
// Stepping over the last recording
// ---------------------------------------------------------------------------

bool TBatchLogic::StepPulse(TPulseCommand Command) {
    const float C = Coefficient();
    // With a selection, the step runs to the selection's end. It starts at the previous step's end
    // when the view has not moved and that end is set, and at the selection start otherwise.
    // Without a selection, it runs to the end of the recording, starting at the previous step's
    // end or at the scroll position.
    if (SelectionEnd != -1) {
        StepBegin = (!ViewMoved && StepEnd != -1) ? StepEnd : SelectionStart;
        StepEnd = SelectionEnd;
    } else {
        StepBegin = !ViewMoved ? StepEnd : FDisplay->GetScrollPosition();
        StepEnd = SampleCount;
    }
    // A selection may reach outside the recording; the arrays are read
    // only within it.
    StepBegin = std::clamp(StepBegin, 0, SampleCount);
    StepEnd = std::clamp(StepEnd, 0, SampleCount);
    // An empty range sets ViewMoved, so the next step starts from the view instead of from the
    // spent end.
    if (StepBegin >= StepEnd) {
        ViewMoved = true;
        return false;
    }
    const TStepSet& P = StepSets[Command];
    if (!DigitDetector1->FindSoundSignal(StepBegin, StepEnd, CursorPosition, NextOnset, Levels,
                                         Deltas, C, P)) {
        ViewMoved = true;
        return false;
    }
    const int Scroll = FDisplay->GetScrollPosition();
    const float Spp = SamplesPerPixel;
    // The view scrolls only when the range comes within 10 samples of the left edge or runs past
    // 10 samples before the right edge. If the scroll position is no further back than 900 pixels'
    // worth before StepBegin, the step lands 260 pixels in; otherwise it lands 5 pixels in. For
    // example, at 8 samples per pixel and StepBegin 20000, the new scroll position is 17920 or
    // 19960.
    if (StepBegin < Scroll + 10 || StepEnd > Scroll + ViewPixels * Spp - 10) {
        if (Scroll >= StepBegin - 900 * Spp)
            ScrollTo(static_cast<int>(StepBegin - 260 * Spp));
        else
            ScrollTo(static_cast<int>(StepBegin - 5 * Spp));
    }
    FDisplay->Repaint();
    ViewMoved = false;
    return true;
}

// Searches one pulse digit from the previous step's end (or from the scroll position after a move)
// to the end of the recording. The time shown is StepBegin divided by 8, the same unit as the
// form's view-start label.
bool TBatchLogic::NextDigit() {
    StepBegin = !ViewMoved ? StepEnd : FDisplay->GetScrollPosition();
    StepEnd = SampleCount;
    StepBegin = std::clamp(StepBegin, 0, SampleCount);
    if (StepBegin >= StepEnd)
        return false;
    // Doubt, Period and PairSpacing are passed to the detector, but only Digit is used here.
    bool Doubt = true;
    int Period = 0, PairSpacing = 0;
    char Digit = ' ';
    if (!DigitDetector1->DetectPulseDigit(StepBegin, StepEnd, Digit, Doubt, Period, PairSpacing,
                                          PulseCount, Samples, Deltas, Levels, Pulses, PhaseScores))
        return false;
    ScrollTo(StepBegin);
    FDisplay->Repaint();
    ViewMoved = false;
    FDisplay->ShowDigit(std::string(1, Digit), std::to_string(StepBegin / 8), "Pulse");
    return true;
}

void TBatchLogic::AllPulseDigits() {
    DetectedDigits.clear();
    FDisplay->SetDetected(DetectedDigits);
    FDisplay->ProcessDisplay();
    // Each round searches from B to the end of the recording and continues from the E the detector
    // leaves. The loop stops on the first failure or when no more than 1000 samples remain.
    // ProcessDisplay lets the window show each digit as it is added.
    int B = 0, E = SampleCount;
    while (B + 1000 < E) {
        bool Doubt = true;
        int Period = 0, PairSpacing = 0;
        char Digit = ' ';
        if (!DigitDetector1->DetectPulseDigit(B, E, Digit, Doubt, Period, PairSpacing, PulseCount,
                                              Samples, Deltas, Levels, Pulses, PhaseScores))
            break;
        ScrollTo(B);
        DetectedDigits += Digit;
        FDisplay->SetDetected(DetectedDigits);
        FDisplay->ProcessDisplay();
        B = E;
        E = SampleCount;
    }
}

void TBatchLogic::AllToneDigits() {
    DetectedDigits.clear();
    FDisplay->SetDetected(DetectedDigits);
    FDisplay->ProcessDisplay();
    int B = 0, E = SampleCount;
    // Unlike the pulse loop, this loop has no minimum remaining length: it runs while any samples
    // are left after B.
    while (B < E) {
        char Digit = ' ';
        if (!DigitDetector1->DetectTone(B, E, Digit, Samples, Spectrum))
            break;
        ScrollTo(B);
        FDisplay->Repaint();
        DetectedDigits += Digit;
        FDisplay->SetDetected(DetectedDigits);
        FDisplay->ProcessDisplay();
        B = E;
        E = SampleCount;
    }
}

bool TBatchLogic::SetCoefficientText(const std::string& Text, std::string& Error) {
    const char* Start = Text.c_str();
    char* End = nullptr;
    // strtof sets errno to ERANGE on overflow but does not clear it on success, so it is reset
    // first.
    errno = 0;
    float Value = std::strtof(Start, &End);
    // An empty text or "abc" leaves End at Start, "1.5x" stops End short of the terminator, and
    // "1e99" overflows a float with ERANGE. The value is kept only when every check passes.
    if (Text.empty() || End == Start || *End != '\0' || errno == ERANGE) {
        Error = "'" + Text + "' is not a valid floating point value";
        return false;
    }
    AmplitudeCoef = Value;
    return true;
}

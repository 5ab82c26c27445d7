// TBatchLogic: the batch workbench behind the "Batch Digit Detector"
// window. It is a batch run (TBatchRun) whose last recording stays for
// study: after a batch it computes that recording's deltas and levels and
// offers the detector's analysis methods step by step, and it holds the
// signal view's state as the view and the window read it.
#pragma once

#include "BatchRun.h"

#include <complex>
#include <string>

class TBatchLogic : public TBatchRun {
public:
    TBatchLogic(TComponent* AOwner, TBatchDisplay* Display);
    ~TBatchLogic() override;

    // "Recordings|*.raw;*.wav;...|raw files|*.raw|All files|*".
    static std::string DialogFilter();

    // Stepping commands over the last recording.
    enum TPulseCommand { FirstPulse, NextPulse, NextMinor, LastPulse };
    bool StepPulse(TPulseCommand Command);
    bool NextDigit();
    void AllPulseDigits();
    void AllToneDigits();
    // The coefficient text; false (value unchanged) when it is no number.
    bool SetCoefficientText(const std::string& Text, std::string& Error);
    float Coefficient() const { return Multiply ? AmplitudeCoef : 1.0f; }

    // The last recording's analysis, for stepping and the view.
    float* PhaseScores;
    TPulse** Pulses;
    std::complex<double>* Spectrum;
    unsigned short* Deltas;
    float* Levels;
    int StepBegin = 0, StepEnd = 0;
    int PulseCount = 0;
    int NextOnset = 0;
    float AmplitudeCoef = 2.0f;
    bool Multiply = false; // the amplitude coefficient applies

    // The signal view's state.
    bool ViewMoved = false;
    float AmplitudeScale = 1.0f;
    float SamplesPerPixel = 8.0f;
    int ViewPixels = 640; // the view's width, which grows with the window
    int ViewStart = 0, ViewEnd = 3000;
    int CursorPosition = 0;
    int SelectionStart = -1, SelectionEnd = -1;

protected:
    void AnalyseLastRecording() override;
};

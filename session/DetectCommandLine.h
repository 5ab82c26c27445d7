// The command-line mode of "Digit Detector": the same run as the window,
// its log on standard output (or the digits as JSON, CSV or the bare
// number), messages on standard error. No Qt: it runs on the main thread's
// own loop of CheckSynchronize.
#pragma once

#include "DetectLogic.h"
#include "DigitReport.h"

#include <string>
#include <vector>

namespace DetectCommandLine {

// The usage line of the command-line mode, and the help of its options.
const char* UsageLine();
const char* OptionsHelp();

// Runs "--cli ARGS..." (Args without "--cli"); returns the exit status:
// 0 decoded, 2 the recording cannot be opened or read, a picture cannot be
// written, or bad arguments. Plot draws the pictures that --plot asks for;
// without it --plot is refused (the launcher hands such runs to the window
// part, which has Qt). Quiet writes nothing to standard output (a picture
// alone).
int Run(const std::vector<std::string>& Args, const TPlotHook& Plot = nullptr, bool Quiet = false);

// Whether Args ask for a picture (--plot), which needs the window part.
bool WantsPicture(const std::vector<std::string>& Args);

// "tone" or "pulse".
std::string KindOf(bool IsDTMF);
// The dialled keys only (0-9, * and #), without '.' and '!'.
std::string DialledKeys(const std::vector<TDetectLogic::TDetectedDigit>& Digits);
// What --format json prints for one channel: {"file": ..., "digits": [...],
// "number": ...}; with Details (one per digit) each digit carries its detail.
std::string JsonResult(const std::string& FileName,
                       const std::vector<TDetectLogic::TDetectedDigit>& Digits,
                       const std::vector<DigitDetail::TDigitDetail>* Details = nullptr);

} // namespace DetectCommandLine

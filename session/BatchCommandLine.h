// The command-line mode of "Batch Digit Detector": the batch log on
// standard output (or one JSON document or CSV table of the recordings),
// messages and a summary line on standard error. No Qt.
#pragma once

#include "DigitReport.h"

#include <string>
#include <vector>

namespace BatchCommandLine {

// The usage line of the command-line mode, and the help of its options.
const char* UsageLine();
const char* OptionsHelp();

// Runs "--cli ARGS..." (Args without "--cli"); returns the exit status:
// 0 every recording matched, 1 any did not, 2 a recording could not be read,
// a picture could not be written or the arguments are wrong. Plot draws the
// pictures of --plot-dir; without it --plot-dir is refused (the launcher
// hands such runs to the window part, which has Qt).
int Run(const std::vector<std::string>& Args, const TPlotHook& Plot = nullptr);

// Whether Args ask for pictures (--plot-dir), which need the window part.
bool WantsPicture(const std::vector<std::string>& Args);

} // namespace BatchCommandLine

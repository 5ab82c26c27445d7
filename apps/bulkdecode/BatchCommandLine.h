// The command-line mode of "Batch Digit Detector": the batch log on
// standard output (or one JSON document or CSV table of the recordings),
// messages and a summary line on standard error. No Qt.
#pragma once

#include <string>
#include <vector>

namespace BatchCommandLine {

// The usage line of the command-line mode, and the help of its options.
const char* UsageLine();
const char* OptionsHelp();

// Runs "--cli ARGS..." (Args without "--cli"); returns the exit status:
// 0 every recording matched, 1 any did not, 2 a recording could not be read
// or the arguments are wrong.
int Run(const std::vector<std::string>& Args);

} // namespace BatchCommandLine

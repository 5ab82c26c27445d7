// bulkdecode: the "Batch Digit Detector" program. This executable carries
// no Qt: it runs the command-line mode itself and starts the window part
// (bulkdecode-window, see WindowMain.cpp) when a window is wanted.
#include "BatchCommandLine.h"
#include "HelpText.h"
#include "WindowPart.h"

#include "CommandLine.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

std::string Usage() {
    return std::string("Usage: bulkdecode                                   the window\n") +
           BatchCommandLine::UsageLine() +
           "       bulkdecode --screenshot PNG FILE ...        the window after a batch and a "
           "few steps\n"
           "       bulkdecode --help | --version\n"
           "\n" +
           BatchCommandLine::OptionsHelp() + TCommandLine::ReadingOptionsHelp() +
           "\n"
           "Exit status (--cli): 0 every recording matched, 1 any did not,\n"
           "2 a file could not be opened or read, a picture (--plot-dir) could not be\n"
           "written, or the arguments are wrong.\n"
           "A summary line (recordings, matched, mismatched, unreadable) goes to standard error.\n"
           "Exit status (--screenshot): 0 written, 2 a file could not be opened, the PNG\n"
           "could not be written or the arguments are wrong; the reason goes to stderr.\n";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> Args(argv + 1, argv + argc);
    if (!Args.empty() && (Args[0] == "--help" || Args[0] == "-h")) {
        std::cout << Usage() << "\n" << BatchDigitDetectorHelpText;
        return 0;
    }
    if (!Args.empty() && Args[0] == "--version") {
        std::cout << "bulkdecode (Orvane Suite) " ORVANE_VERSION "\n";
        return 0;
    }
    // Pictures need Qt: the window part draws them, off screen.
    if (!Args.empty() && Args[0] == "--cli" &&
        BatchCommandLine::WantsPicture(std::vector<std::string>(Args.begin() + 1, Args.end())))
        return WindowPart::Start("bulkdecode", "bulkdecode-window", argv);
    if (!Args.empty() && Args[0] == "--cli")
        return BatchCommandLine::Run(std::vector<std::string>(Args.begin() + 1, Args.end()));
    const bool Screenshot = !Args.empty() && Args[0] == "--screenshot";
    if ((Screenshot && Args.size() < 3) || (!Screenshot && !Args.empty())) {
        std::cerr << Usage();
        return 2;
    }
    return WindowPart::Start("bulkdecode", "bulkdecode-window", argv);
}

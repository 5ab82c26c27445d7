// bulkdecode: the "Batch Digit Detector" program. This executable carries
// no Qt: it runs the command-line mode itself and starts the window part
// (bulkdecode-window, see WindowMain.cpp) when a window is wanted.
#include "BatchCommandLine.h"
#include "HelpText.h"
#include "LauncherArgs.h"
#include "WindowPart.h"

#include "CommandLine.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Builds the help text from the batch command line's own usage line and option help, plus the
// reading options, so that --help lists everything --cli accepts. Main prints it before the
// program's help text.
std::string Usage() {
    return std::string("Usage: bulkdecode                             the window\n") +
           BatchCommandLine::UsageLine() +
           "       bulkdecode --screenshot PNG FILE ...  the window after a batch and its first\n"
           "                                              digit, as PNG\n"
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
    if (LauncherArgs::WantsHelp(Args)) {
        std::cout << Usage() << "\n" << BatchDigitDetectorHelpText;
        return 0;
    }
    if (LauncherArgs::Has(Args, "--version")) {
        std::cout << "bulkdecode (Orvane Suite) " ORVANE_VERSION "\n";
        return 0;
    }
    if (LauncherArgs::Take(Args, "--cli")) {
        if (LauncherArgs::Has(Args, "--screenshot")) {
            std::cerr << "bulkdecode: --screenshot draws the window, --cli decodes without "
                         "one: choose one\n";
            return 2;
        }
        // Pictures need Qt: the window part draws them, off screen.
        if (BatchCommandLine::WantsPicture(Args)) {
            // Take removed every "--cli" from Args, and the window part's main takes a picture
            // batch only when "--cli" is its first argument, so it goes back in front.
            Args.insert(Args.begin(), "--cli");
            return WindowPart::Start("bulkdecode", "bulkdecode-window", argv, Args);
        }
        // Without pictures the batch runs in this process, so no Qt library is loaded.
        return BatchCommandLine::Run(Args);
    }
    std::string Screenshot;
    // A result of -1 means --screenshot was the last argument and had no value. Shot > 0 with Args
    // empty means a PNG was named but no recordings: "bulkdecode --screenshot out.png" leaves
    // Screenshot "out.png" and Args empty, and exits with 2.
    const int Shot = LauncherArgs::TakeValued(Args, "--screenshot", Screenshot);
    if (Shot < 0 || (Shot > 0 && Args.empty())) {
        std::cerr << "bulkdecode: --screenshot needs the PNG to write and the recordings\n";
        return 2;
    }
    // Any option left at this point is refused, because decoding options belong to --cli. A lone
    // "-" is not counted as an option.
    const std::string Option = LauncherArgs::FirstOption(Args);
    if (!Option.empty()) {
        std::cerr << "bulkdecode: " << Option << " is no option of the window"
                  << (Shot > 0 ? " screenshot" : "")
                  << "; decoding options need --cli (see --help)\n";
        return 2;
    }
    if (Shot > 0) {
        // The window part's main wants "--screenshot", then the PNG, then at least one file, in
        // that order. The Args.empty() check above guarantees there is at least one file.
        Args.insert(Args.begin(), {"--screenshot", Screenshot});
        return WindowPart::Start("bulkdecode", "bulkdecode-window", argv, Args);
    }
    // The plain window opens its recordings itself, so it takes no file arguments.
    if (!Args.empty()) {
        std::cerr << "bulkdecode: the window opens its recordings with Open; --cli FILE ... "
                     "decodes them here (see --help)\n";
        return 2;
    }
    // The display check comes after the screenshot branch, so a screenshot run is started without
    // it.
    if (!LauncherArgs::HasDisplay()) {
        std::cerr << LauncherArgs::NoDisplayMessage("bulkdecode",
                                                    "--cli FILE ... decodes on the command line")
                  << "\n";
        return 2;
    }
    // Start replaces this process and returns only when that fails, giving 2.
    return WindowPart::Start("bulkdecode", "bulkdecode-window", argv, Args);
}

// decodedialing: the "Digit Detector" program. This executable carries no
// Qt: it runs the command-line mode itself and starts the window part
// (decodedialing-window, see WindowMain.cpp) when a window is wanted.
#include "DetectCommandLine.h"
#include "HelpText.h"
#include "LauncherArgs.h"
#include "LiveDecode.h"
#include "OptionValue.h"
#include "WindowPart.h"

#include "CommandLine.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Lists each way to run the program. The --cli line and the option help come from
// DetectCommandLine, so they match its parser.
std::string Usage() {
    return std::string(
               "Usage: decodedialing [FILE]                  the window (opening FILE at once)\n") +
           DetectCommandLine::UsageLine() +
           "       decodedialing --cli --device ID|NAME [--wide]  decode a line as it is "
           "recorded,\n"
           "                                             until Ctrl-C\n"
           "       decodedialing --screenshot PNG FILE   the window after decoding FILE, as PNG\n"
           "       decodedialing --plot PNG|SVG [OPTIONS] FILE   FILE's waveform, spectrogram and\n"
           "                                             digits as a picture (no display needed)\n"
           "       decodedialing --help | --version\n"
           "\n" +
           DetectCommandLine::OptionsHelp() + TCommandLine::ReadingOptionsHelp() +
           "\n"
           "Exit status: 0 done, 2 the file or device cannot be opened, the file cannot be\n"
           "read to its end, the PNG or picture cannot be written, or the arguments are\n"
           "wrong (--cli, --plot and --screenshot say why on stderr).\n";
}

// decodedialing --cli --device ID|NAME [--wide], in any order.
int RunDevice(std::vector<std::string> Args) {
    std::string Device;
    // A negative result means --device is present without a value.
    if (LauncherArgs::TakeValued(Args, "--device", Device) < 0) {
        std::cerr << "decodedialing: --device needs a value\n";
        return 2;
    }
    const bool Wide = LauncherArgs::Take(Args, "--wide");
    // Anything left after --device and --wide were taken is an error, and the first leftover
    // argument is named.
    if (!Args.empty()) {
        std::cerr << "decodedialing: --device takes only --wide beside it, not " << Args.front()
                  << "\n";
        return 2;
    }
    return RunLiveDecode(Device, Wide ? rcWide : rcClassic);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> Args(argv + 1, argv + argc);
    // Help and version are checked first, so they win over any other argument.
    if (LauncherArgs::WantsHelp(Args)) {
        std::cout << Usage() << "\n" << DigitDetectorHelpText;
        return 0;
    }
    if (LauncherArgs::Has(Args, "--version")) {
        std::cout << "decodedialing (Orvane Suite) " ORVANE_VERSION "\n";
        return 0;
    }
    // Take removes --cli, so the checks below see only the remaining arguments.
    if (LauncherArgs::Take(Args, "--cli")) {
        if (LauncherArgs::Has(Args, "--screenshot")) {
            std::cerr << "decodedialing: --screenshot draws the window, --cli decodes without "
                         "one: choose one\n";
            return 2;
        }
        // A --device among the arguments means recording from a device instead of decoding a file.
        if (OptionValue::Names(Args, "--device"))
            return RunDevice(Args);
        // A picture needs Qt: the window part draws it, off screen.
        if (DetectCommandLine::WantsPicture(Args)) {
            // --cli goes back in front, because the window part's main tells picture runs apart by
            // their first argument.
            Args.insert(Args.begin(), "--cli");
            return WindowPart::Start("decodedialing", "decodedialing-window", argv, Args);
        }
        return DetectCommandLine::Run(Args);
    }
    std::string Screenshot;
    // Below zero means --screenshot has no value, zero means no --screenshot, and above zero means
    // it was taken with its PNG in Screenshot.
    const int Shot = LauncherArgs::TakeValued(Args, "--screenshot", Screenshot);
    if (Shot < 0) {
        std::cerr << "decodedialing: --screenshot needs the PNG to write and a recording\n";
        return 2;
    }
    if (Shot > 0) {
        const std::string Option = LauncherArgs::FirstOption(Args);
        if (!Option.empty()) {
            std::cerr << "decodedialing: --screenshot takes a PNG and a recording, not " << Option
                      << (Option == "--plot" ? " (--plot draws a picture on its own)" : "") << "\n";
            return 2;
        }
        // Exactly one argument must remain: the recording.
        if (Args.size() != 1) {
            std::cerr << "decodedialing: --screenshot needs the PNG to write and one recording"
                      << (Args.empty() ? "" : ", not " + std::to_string(Args.size())) << "\n";
            return 2;
        }
        // The arguments are passed as --screenshot PNG FILE, the four-element command line the
        // window part checks for.
        return WindowPart::Start("decodedialing", "decodedialing-window", argv,
                                 {"--screenshot", Screenshot, Args.front()});
    }
    // A picture without the log: the window part draws it, off screen.
    if (DetectCommandLine::WantsPicture(Args)) {
        std::string Picture;
        if (LauncherArgs::TakeValued(Args, "--plot", Picture) < 0) {
            std::cerr << "decodedialing: --plot needs a value\n";
            return 2;
        }
        // --plot and its picture go first, since the window part starts a picture run only when
        // --plot is its first argument.
        Args.insert(Args.begin(), {"--plot", Picture});
        return WindowPart::Start("decodedialing", "decodedialing-window", argv, Args);
    }
    // Without --cli, --screenshot or --plot, any option left is a decoding option the window does
    // not take.
    const std::string Option = LauncherArgs::FirstOption(Args);
    if (!Option.empty()) {
        std::cerr << "decodedialing: " << Option
                  << " is no option of the window; decoding options need --cli (see --help)\n";
        return 2;
    }
    if (Args.size() > 1) {
        std::cerr << "decodedialing: the window opens one recording, not " << Args.size() << "\n";
        return 2;
    }
    // The display is checked last, after the arguments, so wrong arguments are reported even
    // without a display.
    if (!LauncherArgs::HasDisplay()) {
        std::cerr << LauncherArgs::NoDisplayMessage("decodedialing",
                                                    "--cli decodes on the command line")
                  << "\n";
        return 2;
    }
    return WindowPart::Start("decodedialing", "decodedialing-window", argv, Args);
}

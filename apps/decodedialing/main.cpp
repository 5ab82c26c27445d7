// decodedialing: the "Digit Detector" program. This executable carries no
// Qt: it runs the command-line mode itself and starts the window part
// (decodedialing-window, see WindowMain.cpp) when a window is wanted.
#include "DetectCommandLine.h"
#include "HelpText.h"
#include "LiveDecode.h"
#include "WindowPart.h"

#include "CommandLine.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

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

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << Usage() << "\n" << DigitDetectorHelpText;
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "decodedialing (Orvane Suite) " ORVANE_VERSION "\n";
        return 0;
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--cli") == 0 &&
        std::strcmp(argv[2], "--device") == 0) {
        if (argc == 5 && std::strcmp(argv[4], "--wide") != 0) {
            std::cerr << "decodedialing: --device takes only --wide beside it, not " << argv[4]
                      << "\n";
            return 2;
        }
        return RunLiveDecode(argv[3], argc == 5 ? rcWide : rcClassic);
    }
    // A picture needs Qt: the window part draws it, off screen.
    const bool Picture = argc >= 2 && std::strcmp(argv[1], "--plot") == 0;
    if (Picture ||
        (argc >= 2 && std::strcmp(argv[1], "--cli") == 0 &&
         DetectCommandLine::WantsPicture(std::vector<std::string>(argv + 2, argv + argc))))
        return WindowPart::Start("decodedialing", "decodedialing-window", argv);
    if (argc >= 2 && std::strcmp(argv[1], "--cli") == 0)
        return DetectCommandLine::Run(std::vector<std::string>(argv + 2, argv + argc));
    const bool Screenshot = argc >= 2 && std::strcmp(argv[1], "--screenshot") == 0;
    if ((Screenshot && argc != 4) ||
        (!Screenshot && (argc > 2 || (argc == 2 && argv[1][0] == '-')))) {
        std::cerr << Usage();
        return 2;
    }
    return WindowPart::Start("decodedialing", "decodedialing-window", argv);
}

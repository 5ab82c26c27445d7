// What the programs' launchers share in reading their own arguments: the
// modes (--cli, --screenshot, --plot, --help, --version) may stand anywhere
// among the options, as GNU tools allow, and a window is refused with a
// reason where there is no display to show it on.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace LauncherArgs {

inline bool Has(const std::vector<std::string>& Args, const std::string& Name) {
    return std::find(Args.begin(), Args.end(), Name) != Args.end();
}

// Whether Args ask for help (--help or -h) or the version, wherever they
// stand. An option's value that happens to read "--help" counts too, which
// is what a user who typed it meant.
inline bool WantsHelp(const std::vector<std::string>& Args) {
    return Has(Args, "--help") || Has(Args, "-h");
}

// Removes every Name from Args; true when there was one.
inline bool Take(std::vector<std::string>& Args, const std::string& Name) {
    const auto End = std::remove(Args.begin(), Args.end(), Name);
    const bool Found = End != Args.end();
    Args.erase(End, Args.end());
    return Found;
}

// Removes "Name VALUE" or "Name=VALUE" from Args into Value. 1 taken, 0 not
// there, -1 without its value.
inline int TakeValued(std::vector<std::string>& Args, const std::string& Name, std::string& Value) {
    for (size_t I = 0; I < Args.size(); ++I) {
        if (Args[I].rfind(Name + "=", 0) == 0) {
            Value = Args[I].substr(Name.size() + 1);
            Args.erase(Args.begin() + static_cast<long>(I));
            return 1;
        }
        if (Args[I] == Name) {
            if (I + 1 >= Args.size())
                return -1;
            Value = Args[I + 1];
            Args.erase(Args.begin() + static_cast<long>(I),
                       Args.begin() + static_cast<long>(I) + 2);
            return 1;
        }
    }
    return 0;
}

// The first argument that looks like an option ("-" alone is standard
// input), or empty.
inline std::string FirstOption(const std::vector<std::string>& Args) {
    for (const std::string& Arg : Args)
        if (Arg.size() > 1 && Arg[0] == '-')
            return Arg;
    return {};
}

// Whether a window can be shown: a display server is named, or Qt is told
// which platform to use (offscreen in tests, for instance).
inline bool HasDisplay() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
           std::getenv("QT_QPA_PLATFORM");
}

// Suggestion: what the program can do without one.
inline std::string NoDisplayMessage(const std::string& Program, const std::string& Suggestion) {
    return Program + ": no display found to show the window on (neither DISPLAY nor " +
           "WAYLAND_DISPLAY is set); " + Suggestion + " (see --help)";
}

} // namespace LauncherArgs

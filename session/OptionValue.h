// Command-line options that take a value, written "--name VALUE" or
// "--name=VALUE", read the same way by every program.
#pragma once

#include <string>
#include <vector>

namespace OptionValue {

// If Args[I] is the option Name (with or without "=VALUE"), takes its value
// into Value, moves I past what it used and returns 1; returns -1 when the
// value is missing (Error says so), 0 when Args[I] is another argument.
inline int Take(const std::vector<std::string>& Args, size_t& I, const std::string& Name,
                std::string& Value, std::string& Error) {
    const std::string& Arg = Args[I];
    if (Arg == Name) {
        if (I + 1 >= Args.size()) {
            Error = Name + " needs a value";
            return -1;
        }
        Value = Args[I + 1];
        I += 2;
        return 1;
    }
    if (Arg.rfind(Name + "=", 0) == 0) {
        Value = Arg.substr(Name.size() + 1);
        ++I;
        return 1;
    }
    return 0;
}

// Whether Args name the option Name anywhere, with or without "=VALUE".
inline bool Names(const std::vector<std::string>& Args, const std::string& Name) {
    for (const std::string& Arg : Args)
        if (Arg == Name || Arg.rfind(Name + "=", 0) == 0)
            return true;
    return false;
}

} // namespace OptionValue

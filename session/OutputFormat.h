// The machine-readable outputs of the command lines: JSON strings and CSV
// fields written as their grammars ask, so that any parser reads them back.
#pragma once

#include <cstdio>
#include <string>

namespace OutputFormat {

// Text as a JSON string, quotes included. Bytes above 0x7F pass unchanged:
// names are UTF-8 on the systems we run on.
inline std::string JsonString(const std::string& Text) {
    std::string Out = "\"";
    for (unsigned char C : Text) {
        switch (C) {
        case '"':
            Out += "\\\"";
            break;
        case '\\':
            Out += "\\\\";
            break;
        case '\n':
            Out += "\\n";
            break;
        case '\r':
            Out += "\\r";
            break;
        case '\t':
            Out += "\\t";
            break;
        default:
            if (C < 0x20) {
                char Escape[8];
                std::snprintf(Escape, sizeof Escape, "\\u%04x", C);
                Out += Escape;
            } else {
                Out += static_cast<char>(C);
            }
        }
    }
    return Out + "\"";
}

// A CSV field, quoted when it holds a separator, a quote or a line break.
inline std::string CsvField(const std::string& Text) {
    if (Text.find_first_of(",\"\r\n") == std::string::npos)
        return Text;
    std::string Out = "\"";
    for (char C : Text) {
        if (C == '"')
            Out += '"';
        Out += C;
    }
    return Out + "\"";
}

// The keys of a telephone, the dialled number without the detector's
// remarks ('.' for a low tone, '!' for a single pulse in doubt). Keys A-D
// come from wide reception only.
inline bool IsDialledKey(char Digit) {
    return (Digit >= '0' && Digit <= '9') || Digit == '*' || Digit == '#' ||
           (Digit >= 'A' && Digit <= 'D');
}

// What a reported digit adds to the dialled number: the key itself, '?' for
// a one-pulse digit in doubt ('!': a key was dialled, most likely a 1, and
// a number must never lose it silently), nothing for a low tone.
inline std::string NumberKey(char Digit) {
    if (IsDialledKey(Digit))
        return std::string(1, Digit);
    return Digit == '!' ? "?" : "";
}

} // namespace OutputFormat

// What the command lines add to a digit beyond its time: the detail
// measured from the samples (DigitDetail), written as JSON members or CSV
// fields, and the hook through which a program that links Qt draws a
// picture of a recording. No Qt here: the launchers include this.
#pragma once

#include "DigitDetail.h"
#include "OptionValue.h"
#include "OutputFormat.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

// One digit as the detector reported it, with its span in samples.
struct TReportedDigit {
    char Digit = ' ';
    unsigned TimeTicks = 0;
    bool IsDTMF = false;
    int BeginPosition = 0, EndPosition = 0;
    double Evidence = 1; // TDigitDetector::GetReportedEvidence
};

// Draws Samples (Count at 8000 Hz) with the digits and their detail into
// Path (.png or .svg). False with a reason in Error.
using TPlotHook =
    std::function<bool(const std::string& Path, const std::string& Title, const short* Samples,
                       int Count, const std::vector<TReportedDigit>& Digits,
                       const std::vector<DigitDetail::TDigitDetail>& Details, std::string& Error)>;

namespace DigitReport {

// Value with at most Decimals decimals, trailing zeros dropped: "480.125",
// "-10.4", "3".
inline std::string Number(double Value, int Decimals) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
    std::string Out = Text;
    if (Out.find('.') != std::string::npos) {
        Out.erase(Out.find_last_not_of('0') + 1);
        if (Out.back() == '.')
            Out.pop_back();
    }
    return Out == "-0" ? "0" : Out;
}

inline std::vector<DigitDetail::TDigitDetail> Measure(const std::vector<short>& Samples,
                                                      const std::vector<TReportedDigit>& Digits,
                                                      TPulseCode Code, TReception Reception) {
    std::vector<DigitDetail::TDigitDetail> Details;
    for (const TReportedDigit& D : Digits)
        Details.push_back(DigitDetail::MeasureDigit(
            Samples.data(), static_cast<int>(Samples.size()), D.BeginPosition, D.EndPosition,
            D.Digit, D.IsDTMF, Code, Reception, D.Evidence));
    return Details;
}

// The detail's values in the order of CsvHeader; empty where the kind has
// none or nothing was measured.
inline std::vector<std::string> Values(const DigitDetail::TDigitDetail& D) {
    const bool Tone = D.IsTone && D.Measured, Pulse = !D.IsTone && D.Measured;
    const bool Twin = Tone && D.HighHz > 0, Paced = Pulse && D.PulseCount > 1;
    auto If = [](bool Has, const std::string& Text) { return Has ? Text : std::string(); };
    return {Number(D.StartMs, 3),
            Number(D.EndMs, 3),
            std::to_string(D.StartSample),
            std::to_string(D.EndSample),
            If(Tone, Number(D.LowHz, 1)),
            If(Twin, Number(D.HighHz, 1)),
            If(Tone, Number(D.LowDbfs, 1)),
            If(Twin, Number(D.HighDbfs, 1)),
            If(Twin, Number(D.TwistDb, 1)),
            If(Tone, Number(D.SnrDb, 1)),
            If(Pulse, std::to_string(D.PulseCount)),
            If(Paced, Number(D.PulsesPerSecond, 2)),
            If(Paced && !D.MakeClicks.empty(), Number(D.BreakRatio, 3)),
            If(Pulse, Number(D.ClickDbfs, 1)),
            Number(D.Confidence, 2)};
}

inline const std::vector<std::string>& Names() {
    static const std::vector<std::string> Names = {
        "start_ms",    "end_ms",     "start_sample", "end_sample",
        "low_hz",      "high_hz",    "low_dbfs",     "high_dbfs",
        "twist_db",    "snr_db",     "pulse_count",  "pulses_per_second",
        "break_ratio", "click_dbfs", "confidence"};
    return Names;
}

// ",start_ms,end_ms,...,confidence".
inline std::string CsvHeader() {
    std::string Out;
    for (const std::string& Name : Names())
        Out += "," + Name;
    return Out;
}

inline std::string CsvFields(const DigitDetail::TDigitDetail& D) {
    std::string Out;
    for (const std::string& Value : Values(D))
        Out += "," + Value;
    return Out;
}

// The detail's members as the json output gives them, in order: the
// kind's measurements only (a tone digit has no pulse members, a single
// tone no second one), each with its value's text, empty where nothing was
// measured (null).
inline std::vector<std::pair<std::string, std::string>>
Members(const DigitDetail::TDigitDetail& D) {
    const std::vector<std::string> V = Values(D);
    std::vector<std::pair<std::string, std::string>> Out;
    for (size_t I = 0; I < V.size(); ++I) {
        const std::string& Name = Names()[I];
        const bool ToneMember = I >= 4 && I <= 9, PulseMember = I >= 10 && I <= 13;
        if ((D.IsTone && PulseMember) || (!D.IsTone && ToneMember))
            continue;
        if (D.IsTone && D.HighHz == 0 && D.Measured &&
            (Name == "high_hz" || Name == "high_dbfs" || Name == "twist_db"))
            continue; // a single tone
        Out.emplace_back(Name, V[I]);
    }
    return Out;
}

// ", \"start_ms\": 480, ...": Members as json.
inline std::string JsonMembers(const DigitDetail::TDigitDetail& D) {
    std::string Out;
    for (const auto& [Name, Value] : Members(D))
        Out += ", \"" + Name + "\": " + (Value.empty() ? "null" : Value);
    return Out;
}

// {"digit": "0", "time_ms": 480, "kind": "tone", ...the detail when given}.
inline std::string DigitJson(char Digit, unsigned TimeTicks, bool IsDTMF,
                             const DigitDetail::TDigitDetail* Detail) {
    return "{\"digit\": " + OutputFormat::JsonString(std::string(1, Digit)) +
           ", \"time_ms\": " + std::to_string(TimeTicks) + ", \"kind\": \"" +
           (IsDTMF ? "tone" : "pulse") + "\"" + (Detail ? JsonMembers(*Detail) : std::string()) +
           "}";
}

// "--pulse-code standard|sweden|new-zealand".
inline bool ParsePulseCode(const std::string& Text, TPulseCode& Code) {
    if (Text == "standard")
        Code = pcStandard;
    else if (Text == "sweden")
        Code = pcSweden;
    else if (Text == "new-zealand")
        Code = pcNewZealand;
    else
        return false;
    return true;
}

// Whether Path names a picture the programs draw: a .png or .svg file.
inline bool IsPictureName(const std::string& Path) {
    auto EndsWith = [&Path](const char* Suffix) {
        const std::string Tail(Suffix);
        if (Path.size() <= Tail.size())
            return false;
        for (size_t I = 0; I < Tail.size(); ++I)
            if (std::tolower(static_cast<unsigned char>(Path[Path.size() - Tail.size() + I])) !=
                Tail[I])
                return false;
        return true;
    };
    return EndsWith(".png") || EndsWith(".svg");
}

// "call.png" for channel 2 of several: "call-ch2.png".
// Path with Suffix before its extension: "out.png", "-stream2" ->
// "out-stream2.png".
inline std::string NumberedPath(const std::string& Path, const std::string& Suffix) {
    size_t Slash = Path.rfind('/');
    size_t Dot = Path.rfind('.');
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash))
        Dot = Path.size();
    return Path.substr(0, Dot) + Suffix + Path.substr(Dot);
}

inline std::string ChannelPath(const std::string& Path, int Channel) {
    return NumberedPath(Path, "-ch" + std::to_string(Channel));
}

} // namespace DigitReport

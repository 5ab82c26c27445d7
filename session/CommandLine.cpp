/*
 * Parses a program's arguments in one pass from left to right. Each argument is tried first as a
 * reading option, then against the program's own flags, then its own valued options, then the
 * shared --wide, --details, --format and --pulse-code. Anything still left is either refused as an
 * unknown option or kept as an operand. The formats come from the constructor, and the program's
 * own options come from AddFlag, AddValued and SetOperands, so those calls must come before Parse.
 * Every failure returns false at once with the program's name before the reason, and the options
 * read up to that point stay in Options.
 */
#include "CommandLine.h"

#include "DigitReport.h"
#include "OptionValue.h"

#include <cerrno>
#include <cstdlib>

namespace {

// "text, json, csv or number".
std::string Alternatives(const std::vector<std::string>& Values) {
    std::string Text;
    for (size_t I = 0; I < Values.size(); ++I)
        Text += (I == 0 ? "" : I + 1 == Values.size() ? " or " : ", ") + Values[I];
    return Text;
}

// The bounds of the reading options that take a whole number.
constexpr long LowestChannel = 1, HighestChannel = 256;       // 1 is the first
constexpr long LowestRawRate = 1000, HighestRawRate = 768000; // samples per second

} // namespace

TCommandLine::TCommandLine(std::string Program, std::vector<std::string> Formats)
    : FProgram(std::move(Program)), FFormats(std::move(Formats)) {}

void TCommandLine::AddFlag(const std::string& Name, bool& Value) {
    FFlags.push_back({Name, &Value});
}

void TCommandLine::AddValued(const std::string& Name, TAccept Accept) {
    FValued.push_back({Name, std::move(Accept)});
}

int TCommandLine::TakeReadingOption(const std::vector<std::string>& Args, size_t& Index,
                                    TDecodeOptions& Options, std::string& Error) {
    TRecordingFormat& Reading = Options.Reading;
    std::string Name = Args[Index], Value;
    bool HasValue = false;
    // Only an argument that starts with "--" and holds '=' is split: "--raw-rate=16000" becomes
    // Name "--raw-rate" and Value "16000". Without '=', the value must be the next argument.
    size_t Equals = Name.find('=');
    if (Name.rfind("--", 0) == 0 && Equals != std::string::npos) {
        Value = Name.substr(Equals + 1);
        Name = Name.substr(0, Equals);
        HasValue = true;
    }
    // "--raw=x" is not the bare flag: it has a value, matches none of the three names below and
    // returns 0, which leaves it to Parse's other checks.
    if (Name == "--raw" && !HasValue) {
        Reading.ForceRaw = true;
        ++Index;
        return 1;
    }
    if (Name != "--raw-rate" && Name != "--raw-encoding" && Name != "--channel")
        return 0;
    // Index moves to Next only on success, so a malformed option leaves Index where it was.
    size_t Next = Index + 1;
    if (!HasValue) {
        if (Next >= Args.size()) {
            Error = Name + " needs a value";
            return -1;
        }
        Value = Args[Next++];
    }
    // A later "--channel N" clears AllChannels again (below), so when --channel is given more than
    // once the last one wins.
    if (Name == "--channel" && Value == "all") {
        Options.AllChannels = true;
        Reading.Channel = 0;
    } else if (Name == "--raw-encoding") {
        if (!TRecordingFormat::ParseEncoding(Value, Reading.RawEncoding)) {
            Error = "--raw-encoding must be s16le, s16be, u8, ulaw or alaw, not '" + Value + "'";
            return -1;
        }
    } else {
        const bool Channel = Name == "--channel";
        char* End = nullptr;
        // errno is cleared first so that ERANGE can only come from this strtol call.
        errno = 0;
        long Number = std::strtol(Value.c_str(), &End, 10);
        const long Low = Channel ? LowestChannel : LowestRawRate;
        const long High = Channel ? HighestChannel : HighestRawRate;
        // "8k" leaves End on 'k', an empty value is refused before its digits are read, and a
        // number too large for long sets ERANGE. Each of these is refused in the same way as a
        // value that is out of range.
        if (Value.empty() || *End != '\0' || errno == ERANGE || Number < Low || Number > High) {
            Error = Name + " must be a whole number from " + std::to_string(Low) + " to " +
                    std::to_string(High) + ", not '" + Value + "'";
            return -1;
        }
        (Channel ? Reading.Channel : Reading.RawRate) = static_cast<int>(Number);
        if (Channel)
            Options.AllChannels = false;
    }
    Index = Next;
    return 1;
}

bool TCommandLine::Parse(const std::vector<std::string>& Args, TDecodeOptions& Options,
                         std::vector<std::string>& Operands, std::string& Message) const {
    // The first offered format becomes the default only when the caller has not already set one.
    if (Options.Format.empty() && !FFormats.empty())
        Options.Format = FFormats.front();
    auto Refuse = [this, &Message](const std::string& Reason) {
        Message = FProgram + ": " + Reason;
        return false;
    };
    // The loop header does not advance I: the branch that takes an argument moves past it, and
    // every other branch returns.
    for (size_t I = 0; I < Args.size();) {
        std::string Error, Value;
        // Reading options are checked before anything the program registers, so a program flag
        // named, say, "--raw" is never reached.
        const int Taken = TakeReadingOption(Args, I, Options, Error);
        if (Taken < 0)
            return Refuse(Error);
        if (Taken > 0)
            continue;
        const std::string& Arg = Args[I];
        bool Known = false;
        // Flags match the whole argument exactly, so "--no-pulse=1" is not the flag.
        for (const TFlag& Flag : FFlags)
            if (Arg == Flag.Name) {
                *Flag.Value = true;
                ++I;
                Known = true;
                break;
            }
        if (Known)
            continue;
        for (const TValued& Option : FValued) {
            const int Took = OptionValue::Take(Args, I, Option.Name, Value, Error);
            // A value that is malformed (Took < 0), or one that Accept turns down, refuses the
            // whole command line with the Error that call set.
            if (Took < 0 || (Took > 0 && !Option.Accept(Value, Error)))
                return Refuse(Error);
            if (Took > 0) {
                Known = true;
                break;
            }
        }
        if (Known)
            continue;
        // These shared flags are checked after the program's own flags, so a program that
        // registers "--wide" takes it first.
        if (Arg == "--wide" || Arg == "--details") {
            (Arg == "--wide" ? Options.Wide : Options.Details) = true;
            ++I;
        } else if (int Took = OptionValue::Take(Args, I, "--format", Value, Error); Took != 0) {
            if (Took < 0)
                return Refuse(Error);
            // With an empty FFormats list every --format is refused, and the message then lists no
            // values.
            bool Offered = false;
            for (const std::string& Format : FFormats)
                Offered = Offered || Value == Format;
            if (!Offered)
                return Refuse("--format must be " + Alternatives(FFormats) + ", not '" + Value +
                              "'");
            Options.Format = Value;
        } else if (int Took = OptionValue::Take(Args, I, "--pulse-code", Value, Error); Took != 0) {
            if (Took < 0)
                return Refuse(Error);
            if (!DigitReport::ParsePulseCode(Value, Options.Code))
                return Refuse("--pulse-code must be standard, sweden or new-zealand, not '" +
                              Value + "'");
        } else if (Arg.size() > 1 && Arg[0] == '-' && Arg != "-") {
            return Refuse("unknown option " + Arg + " (see --help)");
        } else {
            // The operand is collected only after FOperand accepts it; decodedialing's FOperand
            // refuses a second file, for example.
            if (FOperand && !FOperand(Arg, Error))
                return Refuse(Error);
            Operands.push_back(Arg);
            ++I;
        }
    }
    return true;
}

// This text has to be kept in step with the names and values that TakeReadingOption accepts.
const char* TCommandLine::ReadingOptionsHelp() {
    return "Reading options:\n"
           "  -                     read standard input (a pipe is read once, as it comes)\n"
           "  --raw                 read as headerless raw whatever the name (.raw always is)\n"
           "  --raw-rate HZ         samples per second of a raw recording (default 8000)\n"
           "  --raw-encoding E      s16le (default), s16be, u8, ulaw or alaw\n"
           "  --channel N           take channel N (1 = the first); default: the channels mixed\n"
           "  --channel all         decode each channel on its own, labelled with its number\n";
}

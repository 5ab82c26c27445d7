// TCommandLine: the one reader of both programs' command-line modes. The
// options every front end shares are read here: the reading options (how a
// recording's bytes are taken: --raw, --raw-rate, --raw-encoding, --channel),
// the reception and the detail (--wide, --details, --pulse-code) and the
// output format (--format, over the values the program writes). A program
// adds its own flags and valued options; anything else that starts with '-'
// (but "-", standard input) is refused as unknown, and the rest are the
// operands, the recordings.
//
// Options with a value read "--name VALUE" or "--name=VALUE". The first
// malformed argument ends the reading with a message that starts with the
// program's name, as each program prints it.
#pragma once

#include "DigitDetector.h"
#include "RecordingReader.h"

#include <functional>
#include <string>
#include <vector>

// What the shared options say.
struct TDecodeOptions {
    TRecordingFormat Reading;
    // "--channel all": decode each channel on its own, opening the recording
    // once per channel with Reading.Channel set.
    bool AllChannels = false;
    bool Wide = false;
    bool Details = false;
    TPulseCode Code = pcStandard;
    std::string Format; // one of the program's formats; the first unless given
};

class TCommandLine {
public:
    // Takes Value and returns true, or returns false with the reason.
    using TAccept = std::function<bool(const std::string& Value, std::string& Error)>;

    // Program prefixes the messages; Formats are the values of --format,
    // the default first.
    TCommandLine(std::string Program, std::vector<std::string> Formats);

    void AddFlag(const std::string& Name, bool& Value);
    void AddValued(const std::string& Name, TAccept Accept);
    // Operands go to Accept in order (by default they are only collected).
    void SetOperands(TAccept Accept) { FOperand = std::move(Accept); }

    // Reads Args into Options and Operands; false with the message.
    bool Parse(const std::vector<std::string>& Args, TDecodeOptions& Options,
               std::vector<std::string>& Operands, std::string& Message) const;

    // Takes Args[Index] when it is a reading option and moves Index past
    // it: 1 taken, 0 another argument, -1 malformed (Error says why).
    static int TakeReadingOption(const std::vector<std::string>& Args, size_t& Index,
                                 TDecodeOptions& Options, std::string& Error);
    // The lines describing the reading options, for the programs' usage texts.
    static const char* ReadingOptionsHelp();

private:
    struct TValued {
        std::string Name;
        TAccept Accept;
    };
    struct TFlag {
        std::string Name;
        bool* Value;
    };

    std::string FProgram;
    std::vector<std::string> FFormats;
    std::vector<TFlag> FFlags;
    std::vector<TValued> FValued;
    TAccept FOperand;
};

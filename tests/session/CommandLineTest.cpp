// The command-line reader both programs share: the shared options land in
// TDecodeOptions, a program's own options and operands go where it says,
// and every refusal names the program and what was wrong.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One refusal case: the arguments, the operands collected before the refusal, and the exact
// message.
struct TReading {
    std::vector<std::string> Args;
    std::vector<std::string> Operands;
    std::string Message; // empty: read without complaint
};

// A program with a flag, a valued option that checks its value, and the
// formats text and json.
bool ReadAs(const std::vector<std::string>& Args, TDecodeOptions& Options,
            std::vector<std::string>& Operands, std::string& Message, bool& Flag,
            std::string& Valued) {
    // The program name "prog" starts every message. The list gives the values --format accepts.
    TCommandLine Parser("prog", {"text", "json"});
    Parser.AddFlag("--flag", Flag);
    // The callback refuses by setting Error and returning false. The parser then prefixes the
    // program name, as the "--level bad" case shows.
    Parser.AddValued("--level", [&Valued](const std::string& Value, std::string& Error) {
        if (Value == "bad") {
            Error = "--level must not be bad";
            return false;
        }
        Valued = Value;
        return true;
    });
    // Returns false at the first refusal with Message set. Operands keeps what was read before it.
    return Parser.Parse(Args, Options, Operands, Message);
}

TEST(CommandLine, ReadsTheSharedOptionsInAnyOrder) {
    TDecodeOptions Options;
    std::vector<std::string> Operands;
    std::string Message, Valued;
    bool Flag = false;
    // Shared options, the program's own options and operands interleave freely. Both "--name
    // value" and "--name=value" work, and "-" stays an operand.
    ASSERT_TRUE(ReadAs({"a.raw", "--raw", "--raw-rate", "16000", "--raw-encoding=ulaw", "--wide",
                        "--channel", "2", "--level=3", "--details", "--pulse-code", "sweden",
                        "--flag", "--format", "json", "-"},
                       Options, Operands, Message, Flag, Valued))
        << Message;
    EXPECT_TRUE(Options.Reading.ForceRaw);
    EXPECT_EQ(Options.Reading.RawRate, 16000);
    EXPECT_EQ(Options.Reading.RawEncoding, reULaw);
    EXPECT_EQ(Options.Reading.Channel, 2);
    // A numbered --channel leaves AllChannels off.
    EXPECT_FALSE(Options.AllChannels);
    EXPECT_TRUE(Options.Wide);
    EXPECT_TRUE(Options.Details);
    EXPECT_EQ(Options.Code, pcSweden);
    EXPECT_EQ(Options.Format, "json");
    EXPECT_TRUE(Flag);
    EXPECT_EQ(Valued, "3");
    EXPECT_EQ(Operands, (std::vector<std::string>{"a.raw", "-"}));

    // The defaults, and the last --channel deciding.
    TDecodeOptions Plain;
    Operands.clear();
    // Plain is reused, so the second parse starts from the first one's results, and the later
    // "--channel 1" must switch AllChannels back off.
    ASSERT_TRUE(ReadAs({"--channel=all", "x"}, Plain, Operands, Message, Flag, Valued));
    EXPECT_TRUE(Plain.AllChannels);
    EXPECT_EQ(Plain.Format, "text");
    EXPECT_FALSE(Plain.Wide);
    EXPECT_EQ(Plain.Code, pcStandard);
    ASSERT_TRUE(
        ReadAs({"--channel", "all", "--channel", "1"}, Plain, Operands, Message, Flag, Valued));
    EXPECT_FALSE(Plain.AllChannels);
    EXPECT_EQ(Plain.Reading.Channel, 1);
}

TEST(CommandLine, RefusesWithTheProgramAndTheReason) {
    // "--raw=1" shows that a flag given a value is unknown. The ranges include their ends: 1000 to
    // 768000 for --raw-rate and 1 to 256 for --channel.
    const TReading Cases[] = {
        {{"--bogus"}, {}, "prog: unknown option --bogus (see --help)"},
        {{"--raw=1"}, {}, "prog: unknown option --raw=1 (see --help)"},
        {{"--raw-rate"}, {}, "prog: --raw-rate needs a value"},
        {{"--raw-rate", "999"},
         {},
         "prog: --raw-rate must be a whole number from 1000 to 768000, not '999'"},
        {{"--channel=257"}, {}, "prog: --channel must be a whole number from 1 to 256, not '257'"},
        {{"--channel", "0"}, {}, "prog: --channel must be a whole number from 1 to 256, not '0'"},
        {{"--raw-encoding", "s8"},
         {},
         "prog: --raw-encoding must be s16le, s16be, u8, ulaw or alaw, not 's8'"},
        {{"--format", "csv"}, {}, "prog: --format must be text or json, not 'csv'"},
        {{"--format"}, {}, "prog: --format needs a value"},
        {{"--pulse-code=norway"},
         {},
         "prog: --pulse-code must be standard, sweden or new-zealand, not 'norway'"},
        {{"--level", "bad"}, {}, "prog: --level must not be bad"},
        {{"--level"}, {}, "prog: --level needs a value"},
        {{"a", "--wide=1"}, {"a"}, "prog: unknown option --wide=1 (see --help)"},
    };
    for (const TReading& Case : Cases) {
        TDecodeOptions Options;
        std::vector<std::string> Operands;
        std::string Message, Valued;
        bool Flag = false;
        // The first argument labels the failing case.
        EXPECT_FALSE(ReadAs(Case.Args, Options, Operands, Message, Flag, Valued)) << Case.Args[0];
        EXPECT_EQ(Message, Case.Message);
        EXPECT_EQ(Operands, Case.Operands) << "the operands before the refusal";
    }
}

TEST(CommandLine, AProgramMayRefuseAnOperand) {
    TCommandLine Parser("one", {"text"});
    int Seen = 0;
    // Counts the operands and refuses the second with a message naming it.
    Parser.SetOperands([&Seen](const std::string& Operand, std::string& Error) {
        if (++Seen > 1) {
            Error = "one recording at a time (" + Operand + ")";
            return false;
        }
        return true;
    });
    TDecodeOptions Options;
    std::vector<std::string> Operands;
    std::string Message;
    // "--wide" between the operands is read normally, and the parse stops at "b".
    EXPECT_FALSE(Parser.Parse({"a", "--wide", "b"}, Options, Operands, Message));
    EXPECT_EQ(Message, "one: one recording at a time (b)");
    EXPECT_EQ(Operands, std::vector<std::string>{"a"});
}

} // namespace

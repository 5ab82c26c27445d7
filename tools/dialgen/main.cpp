// dialgen: writes synthetic telephone-line recordings (headerless 16-bit
// little-endian mono PCM at 8000 samples per second) for tests and demos.
#include "CaptureWriter.h"
#include "DialSynth.h"
#include "WideCorpus.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A numeric command-line option. Low and High bound the accepted value, both ends included.
// Integer makes main refuse values that have a fractional part.
struct NumericOption {
    const char* Name;
    const char* Unit;
    double Low, High;
    // Field returns a reference to where the value lives, either a RecordingSpec field or a
    // ParseState member. It serves both for printing defaults and for storing parsed values, so
    // each option's default and its storage are always the same place.
    std::function<double&(dialgen::RecordingSpec&)> Field;
    bool Integer;
};

// A number as people write it: 4294967295, 0.1, -60 (no exponent, no
// trailing zeros).
std::string Plain(double Value) {
    // %.15g keeps up to 15 significant digits, which is enough for every bound in the option
    // table. 4294967295 has ten and prints whole, and 0.1 prints as "0.1" rather than its full
    // binary expansion.
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.15g", Value);
    return Text;
}

// A value-initialised RecordingSpec: its own member defaults are what every spec-backed option
// shows and uses when it is not given.
dialgen::RecordingSpec Defaults() {
    dialgen::RecordingSpec Spec;
    return Spec;
}

// Integer fields are kept as doubles while parsing and copied back.
struct ParseState {
    // Each double below is the default that --help prints and that is used when the option is
    // absent. For example, tone-ms is 100 and interdigit-ms is 700, and the dial tone stays off
    // while DialToneMs is 0.
    dialgen::RecordingSpec Spec = Defaults();
    double ToneMs = 100, PauseMs = 100, InterDigitMs = 700, HumHz = 50, LeadMs = 500,
           TrailMs = 1000, EchoMs = 300;
    // Seed reaches the spec only as Line.Seed, and Count matters only in corpus mode. DialToneMs
    // and DialToneDb never reach Spec and are read by Render directly.
    double Seed = 1, Count = 10, DialToneMs = 0, DialToneDb = -13;
    double ClickShape = 0;
};

// Builds the option table afresh on each call. The Ref accessors capture members of S by
// reference, so the returned vector may only be used while that S lives, and writes through it
// land in that same S.
std::vector<NumericOption> Options(ParseState& S) {
    using dialgen::RecordingSpec;
    // Ref(X) makes an accessor that ignores its RecordingSpec argument and returns X, so
    // ParseState members fit the same signature as spec fields.
    auto Ref = [](double& X) { return [&X](RecordingSpec&) -> double& { return X; }; };
    // The order here is the order in which --help lists the numeric options.
    return {
        {"low-db", "dBFS", -60, 0, [](RecordingSpec& R) -> double& { return R.Tone.LowLevelDb; },
         false},
        {"high-db", "dBFS", -60, 0, [](RecordingSpec& R) -> double& { return R.Tone.HighLevelDb; },
         false},
        {"deviation", "%", -10, 10,
         [](RecordingSpec& R) -> double& { return R.Tone.DeviationPercent; }, false},
        {"tone-ms", "ms", 10, 60000, Ref(S.ToneMs), true},
        {"pause-ms", "ms", 0, 60000, Ref(S.PauseMs), true},
        {"rate", "pulses/s", 5, 20,
         [](RecordingSpec& R) -> double& { return R.Pulse.PulsesPerSecond; }, false},
        {"break", "%", 30, 90, [](RecordingSpec& R) -> double& { return R.Pulse.BreakPercent; },
         false},
        {"interdigit-ms", "ms", 0, 60000, Ref(S.InterDigitMs), true},
        {"click-db", "dBFS", -60, 0,
         [](RecordingSpec& R) -> double& { return R.Pulse.ClickLevelDb; }, false},
        {"decay-ms", "ms", 0.1, 20, [](RecordingSpec& R) -> double& { return R.Pulse.DecayMs; },
         false},
        {"swing-hz", "Hz", 1, 399, [](RecordingSpec& R) -> double& { return R.Pulse.SwingHz; },
         false},
        {"second-ratio", "x", 0, 1,
         [](RecordingSpec& R) -> double& { return R.Pulse.SecondClickRatio; }, false},
        {"jitter", "% of a period", 0, 20,
         [](RecordingSpec& R) -> double& { return R.Pulse.JitterPercent; }, false},
        {"click-shape", "0 step, 1 ringing, 2 burst", 0, 2, Ref(S.ClickShape), true},
        {"ring-hz", "Hz", 200, 3900, [](RecordingSpec& R) -> double& { return R.Pulse.RingHz; },
         false},
        {"ring-decay-ms", "ms", 0.1, 50,
         [](RecordingSpec& R) -> double& { return R.Pulse.RingDecayMs; }, false},
        {"burst-ms", "ms", 0.125, 50, [](RecordingSpec& R) -> double& { return R.Pulse.BurstMs; },
         false},
        {"leak", "x click peak", 0, 2,
         [](RecordingSpec& R) -> double& { return R.Pulse.LeakRatio; }, false},
        {"leak-decay-ms", "ms", 0.1, 1000,
         [](RecordingSpec& R) -> double& { return R.Pulse.LeakDecayMs; }, false},
        {"noise-db", "dBFS RMS, -200 = none", -200, 0,
         [](RecordingSpec& R) -> double& { return R.Line.NoiseDb; }, false},
        {"hum-db", "dBFS, -200 = none", -200, 0,
         [](RecordingSpec& R) -> double& { return R.Line.HumDb; }, false},
        {"hum-hz", "Hz, 50 or 60", 50, 60, Ref(S.HumHz), true},
        {"hum-harmonics", "x per odd harmonic", 0, 1,
         [](RecordingSpec& R) -> double& { return R.Line.HumHarmonicRatio; }, false},
        {"gain-db", "dB", -60, 40, [](RecordingSpec& R) -> double& { return R.Line.GainDb; },
         false},
        {"lead-ms", "ms", 0, 60000, Ref(S.LeadMs), true},
        {"trail-ms", "ms", 0, 60000, Ref(S.TrailMs), true},
        {"dial-tone-ms", "ms of 425 Hz before the digits", 0, 60000, Ref(S.DialToneMs), true},
        {"dial-tone-db", "dBFS", -60, 0, Ref(S.DialToneDb), false},
        // Wide-reception tone effects.
        {"ring-db", "dB under the row tone, through the pause; -200 = none", -200, 0,
         [](RecordingSpec& R) -> double& { return R.Tone.PauseRingDb; }, false},
        {"tail-db", "dB drop of a key's decaying tail; -200 = none", -200, 0,
         [](RecordingSpec& R) -> double& { return R.Tone.TailDb; }, false},
        {"tail-decay-ms", "ms", 0.1, 10000,
         [](RecordingSpec& R) -> double& { return R.Tone.TailDecayMs; }, false},
        {"echo-db", "dB under the line; -200 = none", -200, 0,
         [](RecordingSpec& R) -> double& { return R.Line.EchoDb; }, false},
        {"echo-ms", "ms", 1, 10000, Ref(S.EchoMs), true},
        {"speech-db", "dBFS RMS of speech-like sound; -200 = none", -200, 0,
         [](RecordingSpec& R) -> double& { return R.Line.SpeechDb; }, false},
        {"band-low-hz", "Hz, line band-pass low edge; 0 = open", 0, 3999,
         [](RecordingSpec& R) -> double& { return R.Line.BandLowHz; }, false},
        {"band-high-hz", "Hz, line band-pass high edge; 0 = open", 0, 3999,
         [](RecordingSpec& R) -> double& { return R.Line.BandHighHz; }, false},
        {"seed", "", 0, 4294967295.0, Ref(S.Seed), true},
        {"count", "recordings", 1, 100000, Ref(S.Count), true},
    };
}

void PrintHelp() {
    // A fresh ParseState means every default shown is what an unset option would give.
    ParseState S;
    std::cout << "Usage: dialgen --digits DIGITS [options]\n"
                 "       dialgen --corpus DIR [--count N] [--seed S]\n"
                 "       dialgen --corpus DIR --wide [--count N] [--seed S]\n"
                 "\n"
                 "Writes a headerless 16-bit signed little-endian mono recording at 8000\n"
                 "samples per second, named PREFIX_DIGITS_SUFFIX.raw in --dir unless --out\n"
                 "names the file.\n"
                 "\n"
                 "  --digits DIGITS     digits to dial: 0-9 * # (A-D for tone rejection tests)\n"
                 "  --mode MODE         tone, pulse or mix (default tone)\n"
                 "  --kinds KINDS       per digit T (tone) or P (pulse); implies --mode mix\n"
                 "                      (mix without --kinds alternates T and P)\n"
                 "  --prefix TEXT       name prefix (default: the mode)\n"
                 "  --suffix TEXT       name suffix (default a)\n"
                 "  --dir DIR           folder of the recording (default .)\n"
                 "  --out FILE          write exactly this file instead (- for standard output);\n"
                 "                      a .wav name is written as WAV, a .pcap name as a\n"
                 "                      packet capture of a call (the audio as G.711 RTP with\n"
                 "                      SIP), other names raw\n"
                 "  --events KEYS       with --out CALL.pcap: the dialled keys also sent as RTP\n"
                 "                      telephone-events, at their tones' times\n"
                 "  --info KEYS         with --out CALL.pcap: the dialled keys also sent as SIP\n"
                 "                      INFO requests, at their tones' times\n"
                 "  --format FORMAT     raw (default) or wav (16-bit PCM, 8000 Hz, mono; the\n"
                 "                      names then end in .wav)\n"
                 "  --corpus DIR        write --count recordings with random digits and line\n"
                 "                      conditions (see README) into DIR, from --seed\n"
                 "  --wide              with --corpus: --count recordings of each wide-reception\n"
                 "                      condition (see README), named CONDITION_DIGITS_NNNNN\n"
                 "  --help              this text\n"
                 "  --version           the version\n"
                 "\n"
                 "Numeric options (default, unit, range):\n";
    for (const auto& O : Options(S)) {
        // The default is read from the same place main would write the value: --tone-ms, for
        // example, shows 100 ms [10 .. 60000].
        double Value = O.Field(S.Spec);
        char Line[200];
        std::snprintf(Line, sizeof Line, "  --%-16s %-9s %s [%s .. %s]\n", O.Name,
                      Plain(Value).c_str(), O.Unit, Plain(O.Low).c_str(), Plain(O.High).c_str());
        std::cout << Line;
    }
    std::cout << "\nExit status: 0 written, 2 bad option or the file could not be written.\n";
}

// Writes the message to standard error and returns 2, the exit status main passes on for every
// refused option or failed write.
int Fail(const std::string& Message) {
    std::cerr << "dialgen: " << Message << "\n";
    return 2;
}

// Checks each digit against its own kind letter. P accepts only 0 to 9; anything else is asked of
// KeyFrequencies, whose frequencies are discarded. Kinds must be at least as long as Digits, which
// main checks first. On failure Why names the first bad digit: '*' as a pulse digit gives "cannot
// dial '*' as a pulse digit".
bool ValidDigits(const std::string& Digits, const std::string& Kinds, std::string& Why) {
    if (Digits.empty()) {
        Why = "--digits is empty";
        return false;
    }
    for (size_t I = 0; I < Digits.size(); ++I) {
        char D = Digits[I];
        char Kind = Kinds[I];
        double Low, High;
        bool Ok = Kind == 'P' ? (D >= '0' && D <= '9') : dialgen::KeyFrequencies(D, Low, High);
        if (!Ok) {
            Why = std::string("cannot dial '") + D + "' as a " + (Kind == 'P' ? "pulse" : "tone") +
                  " digit";
            return false;
        }
    }
    return true;
}

// Copies the parsed doubles into the spec's whole-number fields by truncation. main has already
// refused fractional values and out-of-range ones, so seed 4294967295 arrives unchanged in the
// uint32. This must run after parsing and before Render reads Spec.
void ApplyIntegers(ParseState& S) {
    S.Spec.Tone.ToneMs = static_cast<int>(S.ToneMs);
    S.Spec.Tone.PauseMs = static_cast<int>(S.PauseMs);
    S.Spec.Pulse.InterDigitMs = static_cast<int>(S.InterDigitMs);
    S.Spec.Line.HumHz = static_cast<int>(S.HumHz);
    S.Spec.Line.LeadMs = static_cast<int>(S.LeadMs);
    S.Spec.Line.TrailMs = static_cast<int>(S.TrailMs);
    S.Spec.Line.EchoMs = static_cast<int>(S.EchoMs);
    S.Spec.Line.Seed = static_cast<std::uint32_t>(S.Seed);
    S.Spec.Pulse.ClickShape = static_cast<int>(S.ClickShape);
}

// Renders in dialling order: an optional 425 Hz dial tone and a gap, then each digit as pulses
// when its kind letter is P and as tones otherwise. When Placed is given it receives the
// synthesiser's digit events, which WriteCall turns into packet timings.
std::vector<std::int16_t> Render(const ParseState& S,
                                 std::vector<dialgen::DigitEvent>* Placed = nullptr) {
    dialgen::Synth Synth(S.Spec.Line);
    // The dial tone is skipped at its default of 0 ms.
    if (S.DialToneMs > 0) {
        Synth.AddSingleTone(425.0, static_cast<int>(S.DialToneMs), S.DialToneDb);
        Synth.AddSilence(300);
    }
    for (size_t I = 0; I < S.Spec.Digits.size(); ++I) {
        if (S.Spec.Kinds[I] == 'P')
            Synth.AddPulseDigit(S.Spec.Digits[I], S.Spec.Pulse);
        else
            Synth.AddToneDigit(S.Spec.Digits[I], S.Spec.Tone);
    }
    if (Placed)
        *Placed = Synth.Events();
    return Synth.Render();
}

bool IsCaptureExtension(const std::string& Extension) {
    // This is compared against ExtensionOf's lower-cased result, so CALL.PCAP counts too.
    return Extension == "pcap";
}

// The recording as a call in a packet capture: its audio as G.711 RTP with
// SIP around it; the dialled keys named in EventKeys also as RTP
// telephone-events and those in InfoKeys as SIP INFO requests, each at its
// digit's time.
bool WriteCall(const std::string& Path, const ParseState& S, const std::string& EventKeys,
               const std::string& InfoKeys, std::string& Error) {
    std::vector<dialgen::DigitEvent> Placed;
    dialgen::CaptureSpec Call;
    Call.Audio = Render(S, &Placed);
    // 8000 samples per second is 8 samples per millisecond. A digit from sample 4000 to 4800
    // starts at 500 ms and lasts 100 ms.
    constexpr int SamplesPerMs = 8;
    for (const dialgen::DigitEvent& D : Placed) {
        const int StartMs = D.BeginSample / SamplesPerMs;
        // Integer division would give 0 ms for a digit shorter than 8 samples; the floor of 1
        // keeps every event's duration positive.
        const int DurationMs = std::max(1, (D.EndSample - D.BeginSample) / SamplesPerMs);
        // Only dialled digits are looked up. A key in EventKeys that was never dialled sends
        // nothing, and a key dialled twice is sent twice.
        if (EventKeys.find(D.Digit) != std::string::npos)
            Call.Events.push_back({D.Digit, StartMs, DurationMs, 10, true});
        if (InfoKeys.find(D.Digit) != std::string::npos) {
            Call.InfoDigits += D.Digit;
            Call.InfoStartMs.push_back(StartMs);
            // One duration is kept for all INFO requests. Each matching digit overwrites it, so
            // the last matching digit's length holds.
            Call.InfoDurationMs = DurationMs;
        }
    }
    return dialgen::WriteCapture(Path, Call, Error);
}

// "x_1_a.raw" -> "x_1_a.wav" for WAV output.
// A file name's extension, in lower case, without the dot ("" for none).
std::string ExtensionOf(const std::string& Path) {
    // A dot before the last slash belongs to a folder. "out.d/call" has no extension,
    // "Out/CALL.PCAP" gives "pcap", and "name." gives "".
    const size_t Slash = Path.rfind('/'), Dot = Path.rfind('.');
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash))
        return "";
    std::string Extension = Path.substr(Dot + 1);
    for (char& C : Extension)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Extension;
}

// Audio containers the decoder reads by their header, which a raw
// recording under that name would only confuse.
bool IsOtherAudioExtension(const std::string& Extension) {
    // Matched against the lower-cased extension, so NAME.MP3 is refused as well.
    for (const char* Known : {"flac", "ogg", "oga", "opus", "aif", "aiff", "aifc", "au", "snd",
                              "caf", "w64", "rf64", "mp3", "m4a"})
        if (Extension == Known)
            return true;
    return false;
}

std::string WithExtension(const std::string& Name, bool Wav) {
    // Name must end in a four-character extension such as .raw; with Wav set, those four
    // characters become .wav.
    return Wav ? Name.substr(0, Name.size() - 4) + ".wav" : Name;
}

} // namespace

// Parses every argument first, then takes one of three paths: a corpus folder, a packet-capture
// call, or a single recording. It exits 0 on success and 2 through Fail otherwise.
int main(int argc, char** argv) {
    ParseState S;
    // An empty Prefix later means the mode names the file.
    std::string Mode = "tone", Prefix, Suffix = "a", Dir = ".", Out, Corpus, EventKeys, InfoKeys;
    bool HaveDigits = false, HaveKinds = false, Wav = false, WideCorpus = false;
    bool HaveFormat = false;
    // Numeric holds references into S, so S must outlive it; both live until main returns.
    std::vector<NumericOption> Numeric = Options(S);

    for (int I = 1; I < argc; ++I) {
        std::string Arg = argv[I];
        // These are checked before the generic parsing on each argument, so --help or --version
        // ends the run as soon as it is reached.
        if (Arg == "--help" || Arg == "-h") {
            PrintHelp();
            return 0;
        }
        // --wide takes no value. "--wide=1" does not match here and is later refused as an unknown
        // option.
        if (Arg == "--wide") {
            WideCorpus = true;
            continue;
        }
        if (Arg == "--version") {
            std::cout << "dialgen (Orvane Suite) " ORVANE_VERSION "\n";
            return 0;
        }
        // Apart from -h, only double-dash options exist, so a bare word or -x is refused.
        if (Arg.rfind("--", 0) != 0)
            return Fail("unexpected argument '" + Arg + "' (see --help)");
        // "--tone-ms=80" splits into Name "tone-ms" and, below, Value "80". Equals counts from the
        // third character of Arg, hence the offset 2 + Equals + 1.
        std::string Name = Arg.substr(2), Value;
        size_t Equals = Name.find('=');
        if (Equals != std::string::npos)
            Name = Name.substr(0, Equals);
        static const char* const TextOptions[] = {"digits", "mode",   "kinds", "prefix",
                                                  "suffix", "dir",    "out",   "corpus",
                                                  "format", "events", "info"};
        bool Known = std::any_of(std::begin(TextOptions), std::end(TextOptions),
                                 [&](const char* T) { return Name == T; }) ||
                     std::any_of(Numeric.begin(), Numeric.end(),
                                 [&](const NumericOption& O) { return Name == O.Name; });
        // The name is checked before a value is taken, so an unknown option is reported as such
        // even when it is the last argument.
        if (!Known)
            return Fail("unknown option --" + Name + " (see --help)");
        if (Equals != std::string::npos) {
            Value = Arg.substr(2 + Equals + 1);
        } else if (I + 1 < argc) {
            Value = argv[++I];
        } else {
            return Fail("--" + Name + " needs a value");
        }
        // Any option may repeat; the last value wins.
        if (Name == "digits") {
            S.Spec.Digits = Value;
            HaveDigits = true;
        } else if (Name == "mode") {
            if (Value != "tone" && Value != "pulse" && Value != "mix")
                return Fail("--mode must be tone, pulse or mix, not '" + Value + "'");
            Mode = Value;
        } else if (Name == "kinds") {
            // Kind letters are case-insensitive: "tp" becomes "TP".
            for (char& C : Value) {
                C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
                if (C != 'T' && C != 'P')
                    return Fail("--kinds takes only T and P");
            }
            S.Spec.Kinds = Value;
            HaveKinds = true;
        } else if (Name == "prefix") {
            Prefix = Value;
        } else if (Name == "suffix") {
            Suffix = Value;
        } else if (Name == "dir") {
            Dir = Value;
        } else if (Name == "out") {
            Out = Value;
        } else if (Name == "corpus") {
            Corpus = Value;
        } else if (Name == "events" || Name == "info") {
            (Name == "events" ? EventKeys : InfoKeys) = Value;
        } else if (Name == "format") {
            if (Value != "raw" && Value != "wav")
                return Fail("--format must be raw or wav, not '" + Value + "'");
            Wav = Value == "wav";
            HaveFormat = true;
        } else {
            // Only names that the Known check matched among the numeric options reach this branch.
            const NumericOption* Found = nullptr;
            for (const auto& O : Numeric)
                if (Name == O.Name)
                    Found = &O;
            if (!Found)
                return Fail("unknown option --" + Name + " (see --help)");
            char* End = nullptr;
            // errno is cleared so that an ERANGE seen below can only come from this strtod.
            errno = 0;
            double X = std::strtod(Value.c_str(), &End);
            // The whole string must be a number: "80ms" stops End at 'm' and is refused. The
            // negated range test also refuses NaN, which compares false both ways.
            if (Value.empty() || *End != '\0' || errno == ERANGE ||
                !(X >= Found->Low && X <= Found->High))
                return Fail("--" + Name + " must be a number from " + Plain(Found->Low) + " to " +
                            Plain(Found->High) + ", not '" + Value + "'");
            // An integer option must equal its own truncation: 100 passes, 100.5 does not.
            if (Found->Integer && X != static_cast<double>(static_cast<long long>(X)))
                return Fail("--" + Name + " must be a whole number, not '" + Value + "'");
            // The range 50 to 60 would let 55 through, so the two allowed values are checked on
            // their own.
            if (Name == "hum-hz" && X != 50 && X != 60)
                return Fail("--hum-hz must be 50 or 60");
            // Writes through the accessor, either into S.Spec or into the ParseState member that
            // Ref captured.
            Found->Field(S.Spec) = X;
        }
    }
    ApplyIntegers(S);

    if (WideCorpus && Corpus.empty())
        return Fail("--wide goes with --corpus DIR");
    // Corpus mode uses only --seed, --count and --format. --digits is refused, and the other
    // options are silently unused.
    if (!Corpus.empty()) {
        if (HaveDigits)
            return Fail("--corpus makes its own digits; leave out --digits");
        struct stat Info {};
        // An existing path is used as it is. Only a missing one is made, one level deep, with
        // permissions limited by the umask.
        if (::stat(Corpus.c_str(), &Info) != 0 && ::mkdir(Corpus.c_str(), 0777) != 0)
            return Fail("cannot create folder " + Corpus + ": " + std::strerror(errno));
        if (WideCorpus) {
            std::vector<dialgen::WideCondition> Conditions = dialgen::WideConditions(
                static_cast<std::uint32_t>(S.Seed), static_cast<int>(S.Count));
            for (size_t N = 0; N < Conditions.size(); ++N) {
                const dialgen::WideCondition& C = Conditions[N];
                char Index[24];
                // Index is the position in the whole list, five digits wide: 7 gives "00007".
                std::snprintf(Index, sizeof Index, "%05zu", N);
                std::string Path =
                    Corpus + "/" +
                    WithExtension(dialgen::RecordName(C.Name, C.Spec.Digits, Index), Wav);
                std::string Error;
                if (!dialgen::WriteRecording(Path, dialgen::MakeRecording(C.Spec), Wav, Error))
                    return Fail(Error);
            }
            std::cout << "wrote " << Conditions.size() << " recordings to " << Corpus << "\n";
            return 0;
        }
        for (int N = 0; N < static_cast<int>(S.Count); ++N) {
            // Each recording's seed is derived from the base seed and its index N, and RandomSpec
            // builds its digits and line conditions from that seed.
            std::uint32_t Seed = dialgen::CorpusSeed(static_cast<std::uint32_t>(S.Seed),
                                                     static_cast<std::uint32_t>(N));
            dialgen::RecordingSpec Spec = dialgen::RandomSpec(Seed);
            char Index[16];
            std::snprintf(Index, sizeof Index, "%05d", N);
            std::string Path =
                Corpus + "/" +
                WithExtension(dialgen::RecordName("corpus", Spec.Digits, Index), Wav);
            std::string Error;
            if (!dialgen::WriteRecording(Path, dialgen::MakeRecording(Spec), Wav, Error))
                return Fail(Error);
        }
        std::cout << "wrote " << static_cast<int>(S.Count) << " recordings to " << Corpus << "\n";
        return 0;
    }

    if (!HaveDigits)
        return Fail("--digits is required (see --help)");
    // --kinds implies mix, which also makes "mix" the default file prefix.
    if (HaveKinds)
        Mode = "mix";
    if (!HaveKinds) {
        S.Spec.Kinds.clear();
        for (size_t I = 0; I < S.Spec.Digits.size(); ++I)
            S.Spec.Kinds += Mode == "pulse" ? 'P' : Mode == "tone" ? 'T' : (I % 2 ? 'P' : 'T');
    }
    // Only a --kinds string can differ in length; the generated one always matches.
    if (S.Spec.Kinds.size() != S.Spec.Digits.size())
        return Fail("--kinds needs one letter per digit");
    std::string Why;
    if (!ValidDigits(S.Spec.Digits, S.Spec.Kinds, Why))
        return Fail(Why);

    // --out follows its name's extension: .wav is WAV, .pcap a packet
    // capture of a call, other audio containers are refused (dialgen writes
    // raw or WAV), anything else raw.
    const bool Capture = !Out.empty() && IsCaptureExtension(ExtensionOf(Out));
    // Capture is false for "--out -" and for any name that does not end in .pcap, so --events or
    // --info is refused there.
    if ((!EventKeys.empty() || !InfoKeys.empty()) && !Capture)
        return Fail("--events and --info go with --out CALL.pcap");
    if (Capture) {
        // A capture carries its audio as G.711 RTP, so a --format choice is refused alongside it.
        if (HaveFormat)
            return Fail("--out " + Out + " writes a packet capture; leave out --format");
        std::string Error;
        if (!WriteCall(Out, S, EventKeys, InfoKeys, Error))
            return Fail(Error);
        std::cout << Out << "\n";
        return 0;
    }
    // Standard output ("-") keeps whatever --format chose; a named file's extension decides
    // between WAV and raw instead.
    if (!Out.empty() && Out != "-") {
        const std::string Extension = ExtensionOf(Out);
        const bool WavName = Extension == "wav";
        if (IsOtherAudioExtension(Extension))
            return Fail("--out " + Out + ": dialgen writes raw or WAV recordings, not ." +
                        Extension + "; name a .wav or .raw file");
        // An explicit --format must agree with the extension: --format wav with out.raw is
        // refused.
        if (HaveFormat && Wav != WavName)
            return Fail("--out " + Out + " and --format " + (Wav ? "wav" : "raw") +
                        " disagree: name a " + (Wav ? ".wav" : ".raw") + " file");
        Wav = WavName;
    }
    // Without --out the name follows the help text's PREFIX_DIGITS_SUFFIX pattern: mode tone,
    // digits 123, suffix a and folder . give ./tone_123_a.raw.
    std::string Path = Out.empty()
                           ? Dir + "/" +
                                 WithExtension(dialgen::RecordName(Prefix.empty() ? Mode : Prefix,
                                                                   S.Spec.Digits, Suffix),
                                               Wav)
                           : Out;
    std::string Error;
    if (!dialgen::WriteRecording(Path, Render(S), Wav, Error))
        return Fail(Error);
    // Standard output carries the recording itself then.
    if (Path != "-")
        std::cout << Path << "\n";
    return 0;
}

// fuzz_seeds DIR: writes the detector fuzzer's seed corpus into DIR, built
// by dialgen: touch-tone, rotary, mixed dialling and plain line noise, each
// behind a control block (see DetectorFuzzer.cpp for the layout).
//
// For each recording three seeds: a plain run (an all-zero control block), a
// wide-reception run that holds digits and lets tones release them, and
// direct analysis calls (a control block of seeded bytes whose last byte,
// read first, selects the analysis mode).
#include "DialSynth.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t ControlBytes = 128; // as in DetectorFuzzer.cpp

std::vector<std::int16_t> Recording(const std::string& Digits, const std::string& Kinds) {
    dialgen::RecordingSpec Spec;
    Spec.Digits = Digits;
    Spec.Kinds = Kinds;
    Spec.Line.LeadMs = 300;
    Spec.Line.TrailMs = 600;
    return dialgen::MakeRecording(Spec);
}

std::vector<std::int16_t> Noise() {
    dialgen::LineParams Line;
    Line.NoiseDb = -25.0;
    Line.HumDb = -30.0;
    Line.LeadMs = 0;
    Line.TrailMs = 0;
    Line.Seed = 7;
    dialgen::Synth Synth(Line);
    Synth.AddSilence(3000);
    return Synth.Render();
}

bool WriteSeed(const std::string& Path, const std::vector<std::uint8_t>& Control,
               const std::vector<std::int16_t>& Samples) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Control.data()),
              static_cast<std::streamsize>(Control.size()));
    for (std::int16_t S : Samples) {
        const auto U = static_cast<std::uint16_t>(S);
        const char Bytes[2] = {static_cast<char>(U & 0xff), static_cast<char>(U >> 8)};
        Out.write(Bytes, 2);
    }
    Out.close();
    if (!Out) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", Path.c_str());
        return false;
    }
    return true;
}

// The run's choices are read from the back of the block, one byte each when
// the earlier ones are zero: mode, stream length (two), start position,
// start time, doubt, hold, tone releases, ignore pulses, toggle in handler,
// reception, pulse code.
std::vector<std::uint8_t> WideRunControl() {
    std::vector<std::uint8_t> Control(ControlBytes, 0);
    Control[ControlBytes - 7] = 1;  // hold
    Control[ControlBytes - 8] = 1;  // tone releases
    Control[ControlBytes - 11] = 1; // wide reception
    return Control;
}

std::vector<std::uint8_t> AnalysisControl(std::uint32_t Seed) {
    std::vector<std::uint8_t> Control(ControlBytes);
    for (auto& B : Control) {
        Seed = Seed * 1103515245u + 12345u;
        B = static_cast<std::uint8_t>(Seed >> 16);
    }
    Control.back() = 1;
    return Control;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string Dir = argv[1];
    struct Seed {
        const char* Name;
        std::vector<std::int16_t> Samples;
    };
    const Seed Seeds[] = {
        {"tone", Recording("0815", "TTTT")},
        {"pulse", Recording("31", "PP")},
        {"ones", Recording("41171", "PPTPT")},
        {"mixed", Recording("4#2", "TPT")},
        {"noise", Noise()},
    };
    std::uint32_t Index = 1;
    for (const Seed& S : Seeds) {
        if (!WriteSeed(Dir + "/seed_run_" + S.Name, std::vector<std::uint8_t>(ControlBytes, 0),
                       S.Samples) ||
            !WriteSeed(Dir + "/seed_wide_" + S.Name, WideRunControl(), S.Samples) ||
            !WriteSeed(Dir + "/seed_analysis_" + S.Name, AnalysisControl(Index++), S.Samples))
            return 1;
    }
    std::printf("fuzz_seeds: wrote %zu seeds to %s\n", 3 * std::size(Seeds), Dir.c_str());
    return 0;
}

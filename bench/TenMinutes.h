// The benchmarks' ten minutes of mixed dialling: one tone and one pulse digit
// in turn, a second of silence after every seventh digit, line noise at
// -60 dBFS. The engine's blocking runs, the whole-process runs and SpanDSP's
// receiver are all measured on it.
#pragma once

#include "DialSynth.h"

#include <vector>

inline const std::vector<short>& TenMinutesOfDialling() {
    static const std::vector<short> S = [] {
        dialgen::LineParams Line;
        Line.NoiseDb = -60;
        dialgen::Synth Synth(Line);
        dialgen::ToneParams Tone;
        dialgen::PulseParams Pulse;
        for (int Digit = 0; Synth.Length() < 600 * 8000; ++Digit) {
            char C = static_cast<char>('0' + Digit % 10);
            if (Digit % 2)
                Synth.AddPulseDigit(C, Pulse);
            else
                Synth.AddToneDigit(C, Tone);
            if (Digit % 7 == 6)
                Synth.AddSilence(8000);
        }
        auto Raw = Synth.Render();
        return std::vector<short>(Raw.begin(), Raw.end());
    }();
    return S;
}

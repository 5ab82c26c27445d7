// The wide-reception corpus: recordings spread over the conditions real
// telephones and lines produce (quiet and twisted tones, quick repeats,
// speech under the tones; slow and fast dials, quiet, ringing and burst
// clicks, noise, hum, the loop current's leak). Each condition is named so
// that a benchmark can report digits right and inserted per condition, in
// classic and in wide reception side by side.
#pragma once

#include "DialSynth.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dialgen {

struct WideCondition {
    std::string Group;  // "tone" or "pulse"
    std::string Name;   // the condition, without '_' (it is part of file names)
    RecordingSpec Spec; // Spec.Digits is what was dialled
};

// Recordings per condition: PerCondition each, digits and details drawn
// from Seed. Tone and pulse conditions are built in their own units.
std::vector<WideCondition> WideToneConditions(std::uint32_t Seed, int PerCondition);
std::vector<WideCondition> WidePulseConditions(std::uint32_t Seed, int PerCondition);

// Both lists, tone conditions first.
std::vector<WideCondition> WideConditions(std::uint32_t Seed, int PerCondition);

} // namespace dialgen

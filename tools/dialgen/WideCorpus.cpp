// The wide-reception corpus as one list.
#include "WideCorpus.h"

namespace dialgen {

std::vector<WideCondition> WideConditions(std::uint32_t Seed, int PerCondition) {
    std::vector<WideCondition> All = WideToneConditions(Seed, PerCondition);
    std::vector<WideCondition> Pulses = WidePulseConditions(Seed, PerCondition);
    All.insert(All.end(), Pulses.begin(), Pulses.end());
    return All;
}

} // namespace dialgen

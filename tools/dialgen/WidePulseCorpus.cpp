// Rotary conditions of the wide-reception corpus.
#include "WideCorpus.h"

namespace dialgen {

std::vector<WideCondition> WidePulseConditions(std::uint32_t, int) {
    return {};
}

} // namespace dialgen

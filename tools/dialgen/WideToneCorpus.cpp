// Touch-tone conditions of the wide-reception corpus.
#include "WideCorpus.h"

namespace dialgen {

std::vector<WideCondition> WideToneConditions(std::uint32_t, int) {
    return {};
}

} // namespace dialgen

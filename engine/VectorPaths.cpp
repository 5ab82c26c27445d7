// The switch between the engine's vector and scalar paths (see VectorPaths.h).
#include "VectorPaths.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

bool ScalarFromEnvironment() {
    const char* Value = std::getenv("ORVANE_SCALAR");
    return Value && std::strcmp(Value, "1") == 0;
}

std::atomic<bool>& Scalar() {
    static std::atomic<bool> Flag{ScalarFromEnvironment()};
    return Flag;
}

} // namespace

namespace Digitdetector {

void SetScalarPaths(bool Value) {
    Scalar().store(Value, std::memory_order_relaxed);
}

bool ScalarPaths() {
    return Scalar().load(std::memory_order_relaxed);
}

} // namespace Digitdetector

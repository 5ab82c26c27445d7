// Which of its two equal paths the engine's hot loops take: the vector paths
// (several Goertzel blocks at once, chosen at run time for the processor) or
// the plain scalar ones they were written from. Both give the same bits; the
// scalar paths stay so that tests and benchmarks can compare them. The
// default is the vector paths, unless the environment sets ORVANE_SCALAR=1.
#pragma once

namespace Digitdetector {

// A receiver takes the setting when it is constructed.
void SetScalarPaths(bool Scalar);
bool ScalarPaths();

} // namespace Digitdetector

// Run-time choice of the instruction set: each function so marked is built
// for AVX-512, for AVX2 and for the baseline, and the loader picks the best
// the processor has. Every clone performs the same IEEE operations in the
// same order (the engine is built without contraction into fused
// multiply-adds), so the choice never changes a result.
//
// Not under ThreadSanitizer: the loader runs the clones' resolvers before
// the sanitizer's runtime is up, and its instrumentation of them crashes
// the process at start. Such a build runs the baseline clone only.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) &&                            \
    !defined(__SANITIZE_THREAD__)
#define ORVANE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ORVANE_VECTOR_CLONES
#endif

#pragma once
// Marks a plain per-texel loop function for an AVX2 version besides the
// baseline one, picked at load time by the processor. Sanitizer builds keep
// the baseline only: the load-time resolver runs before their run-time
// library is up.

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || !defined(__x86_64__)
#define GPU_VECTOR_CLONES
#else
#define GPU_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Loops written with AVX2 intrinsics are marked GPU_AVX2 and called only
// where processorHasAvx2() says so, beside a plain version that draws the
// same pixels. The check is an ordinary call, so sanitizer builds run them too.
#if defined(__x86_64__)
#define GPU_HAS_AVX2 1
#define GPU_AVX2 __attribute__((target("avx2")))

namespace gpu {
inline bool processorHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
} // namespace gpu
#endif

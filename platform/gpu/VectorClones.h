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

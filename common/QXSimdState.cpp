#include "QXSimdState.h"

void QXSimdState::ClearUpperHalves()
{
#if defined(__x86_64__) || defined(__i386__)
    // __builtin_cpu_supports("avx") also checks that the system saves the AVX state.
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx)
        __asm__ volatile("vzeroupper" ::: "memory");
#endif
}

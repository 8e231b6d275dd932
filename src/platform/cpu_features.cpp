/*
 * Turns raw CPUID register bits into feature flags. The decoding works on whatever source it is
 * given; the host's source and its decoded features are function-local statics, built on first use
 * and then shared by all callers.
 */
#include "platform/cpu_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace velquor::platform {
namespace {

constexpr bool bit(std::uint32_t value, int n) { return (value >> n) & 1u; }

#if defined(__x86_64__)
// Only called once CPUID reports OSXSAVE, so the instruction exists.
__attribute__((target("xsave"))) std::uint64_t read_xcr0() { return _xgetbv(0); }
#endif

class HostCpuid final : public CpuidSource {
public:
    CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const override {
        CpuidRegisters r;
#if defined(__x86_64__)
        __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
        (void)leaf;
        (void)subleaf;
#endif
        return r;
    }
    std::uint64_t xcr0() const override {
#if defined(__x86_64__)
        return read_xcr0();
#else
        return 0;
#endif
    }
};

}  // namespace

CpuFeatures read_cpu_features(const CpuidSource& source) {
    CpuFeatures f;
    const std::uint32_t max_leaf = source.cpuid(0, 0).eax;
    // Off x86-64 the host source answers zeros, so it stops here with all flags false.
    if (max_leaf < 1) return f;

    const auto leaf1 = source.cpuid(1, 0);
    const bool osxsave = bit(leaf1.ecx, 27);
    // The && keeps xcr0() from running without OSXSAVE, where the instruction would fault. Both
    // bits must be set: an XCR0 of 0b011 masks to 0b010, so AVX stays off.
    const bool os_saves_avx = osxsave && (source.xcr0() & 0b110) == 0b110;
    f.fma = os_saves_avx && bit(leaf1.ecx, 12);
    f.avx = os_saves_avx && bit(leaf1.ecx, 28);
    f.f16c = bit(leaf1.ecx, 29);

    // A leaf above the maximum can answer with another leaf's data, which would be misread as
    // feature bits.
    if (max_leaf >= 7) {
        const auto leaf7 = source.cpuid(7, 0);
        f.avx2 = os_saves_avx && bit(leaf7.ebx, 5);
        f.bmi2 = bit(leaf7.ebx, 8);
    }
    return f;
}

const CpuidSource& host_cpuid() {
    static const HostCpuid source;
    return source;
}

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = read_cpu_features(host_cpuid());
    return features;
}

}  // namespace velquor::platform

#include "platform/cpu_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace velquor::platform {
namespace {

constexpr bool bit(std::uint32_t value, int n) { return (value >> n) & 1u; }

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
        std::uint32_t lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        return (static_cast<std::uint64_t>(hi) << 32) | lo;
#else
        return 0;
#endif
    }
};

}  // namespace

CpuFeatures read_cpu_features(const CpuidSource& source) {
    CpuFeatures f;
    const std::uint32_t max_leaf = source.cpuid(0, 0).eax;
    if (max_leaf < 1) return f;

    const auto leaf1 = source.cpuid(1, 0);
    const bool osxsave = bit(leaf1.ecx, 27);
    const bool os_saves_avx = osxsave && (source.xcr0() & 0b110) == 0b110;
    f.fma = os_saves_avx && bit(leaf1.ecx, 12);
    f.avx = os_saves_avx && bit(leaf1.ecx, 28);
    f.f16c = bit(leaf1.ecx, 29);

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

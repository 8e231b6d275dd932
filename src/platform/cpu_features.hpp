#pragma once
// Processor features, read with CPUID. The reader is passed in so tests can
// describe any processor.
#include <cstdint>

namespace velquor::platform {

struct CpuidRegisters {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

class CpuidSource {
public:
    virtual ~CpuidSource() = default;
    virtual CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const = 0;
    // XCR0 (the registers the OS saves); only asked when CPUID reports OSXSAVE.
    virtual std::uint64_t xcr0() const = 0;
};

struct CpuFeatures {
    bool avx = false;
    bool avx2 = false;
    bool fma = false;
    bool f16c = false;
    bool bmi2 = false;
    bool operator==(const CpuFeatures&) const = default;
};

// AVX, AVX2 and FMA count only when the OS saves the AVX registers (OSXSAVE
// set and XCR0 bits 1 and 2 set).
CpuFeatures read_cpu_features(const CpuidSource& source);

// This processor's CPUID (all zeros off x86-64).
const CpuidSource& host_cpuid();

// This processor's features, read once per process.
const CpuFeatures& cpu_features();

}  // namespace velquor::platform

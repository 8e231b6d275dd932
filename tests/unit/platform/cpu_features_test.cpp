/*
 * Checks how read_cpu_features turns raw CPUID registers into feature flags, using a described
 * processor in place of the real one. The tests start from modern_cpu, which offers everything,
 * and take bits, leaves or XCR0 away before reading, or start from an empty processor. Because the
 * fake throws on a read that is not offered, they cover which reads are skipped as well as the
 * flags that result.
 */
#include "platform/cpu_features.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using velquor::platform::CpuFeatures;
using velquor::platform::CpuidRegisters;
using velquor::platform::read_cpu_features;

namespace {

// A processor described by its CPUID leaves; asking for a leaf it lacks, or
// for XCR0 when it has none, fails the test.
class FakeCpuid final : public velquor::platform::CpuidSource {
public:
    std::map<std::uint32_t, CpuidRegisters> leaves;
    std::optional<std::uint64_t> xcr0_value;

    CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t) const override {
        auto it = leaves.find(leaf);
        if (it == leaves.end()) throw std::logic_error("leaf not offered: " + std::to_string(leaf));
        return it->second;
    }
    std::uint64_t xcr0() const override {
        if (!xcr0_value) throw std::logic_error("xgetbv without OSXSAVE");
        return *xcr0_value;
    }
};

// Bit positions in ECX of leaf 1; those on the next line belong to EBX of leaf 7.
constexpr std::uint32_t kFma = 1u << 12, kOsxsave = 1u << 27, kAvx = 1u << 28, kF16c = 1u << 29;
constexpr std::uint32_t kAvx2 = 1u << 5, kBmi2 = 1u << 8;

FakeCpuid modern_cpu() {
    FakeCpuid cpu;
    // EAX of leaf 0 is the highest leaf offered, so 7 is what permits leaf 7 to be read.
    cpu.leaves[0] = {7, 0, 0, 0};
    cpu.leaves[1] = {0, 0, kFma | kOsxsave | kAvx | kF16c, 0};
    cpu.leaves[7] = {0, kAvx2 | kBmi2, 0, 0};
    cpu.xcr0_value = 0b111;
    return cpu;
}

}  // namespace

TEST(CpuFeatures, AllFeaturesWhenTheOsSavesAvxState) {
    EXPECT_EQ(read_cpu_features(modern_cpu()), (CpuFeatures{true, true, true, true, true}));
}

TEST(CpuFeatures, AvxFamilyNeedsOsSupport) {
    auto no_avx_state = modern_cpu();
    no_avx_state.xcr0_value = 0b011;  // SSE saved, AVX not
    // The last two flags stay set, as they do not depend on the system saving AVX state.
    EXPECT_EQ(read_cpu_features(no_avx_state), (CpuFeatures{false, false, false, true, true}));

    auto no_osxsave = modern_cpu();
    no_osxsave.leaves[1].ecx &= ~kOsxsave;
    no_osxsave.xcr0_value.reset();  // must not be asked
    EXPECT_EQ(read_cpu_features(no_osxsave), (CpuFeatures{false, false, false, true, true}));
}

TEST(CpuFeatures, MissingLeavesAreNotRead) {
    auto old_cpu = modern_cpu();
    // With 1 as the highest leaf, the two flags that come from leaf 7, AVX2 and BMI2, are lost and
    // the other three stay.
    old_cpu.leaves[0].eax = 1;
    old_cpu.leaves.erase(7);
    EXPECT_EQ(read_cpu_features(old_cpu), (CpuFeatures{true, false, true, true, false}));

    FakeCpuid nothing;
    nothing.leaves[0] = {0, 0, 0, 0};
    EXPECT_EQ(read_cpu_features(nothing), CpuFeatures{});
}

TEST(CpuFeatures, HostIsReadOnce) {
    // Equal addresses mean that both calls return one stored object; the next line compares its
    // content with a fresh reading.
    EXPECT_EQ(&velquor::platform::cpu_features(), &velquor::platform::cpu_features());
    EXPECT_EQ(velquor::platform::cpu_features(), read_cpu_features(velquor::platform::host_cpuid()));
}

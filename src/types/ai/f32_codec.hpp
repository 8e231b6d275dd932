#pragma once
// An optional 32-bit float field for the record kit: null gives none, any
// JSON number gives the nearest float (beyond the float range: infinity of
// that sign, as round-to-nearest gives).
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "util/json/record.hpp"

namespace velquor::types::ai {

struct OptionalF32Codec {
    static float nearest_float(double d) {
        // Halfway between the largest float and the next power of two.
        constexpr double kOverflow = 0x1.ffffffp127;
        if (std::isfinite(d) && std::fabs(d) >= kOverflow) {
            return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(d > 0 ? 1 : -1));
        }
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
            return std::copysign(std::numeric_limits<float>::max(), static_cast<float>(d > 0 ? 1 : -1));
        }
        return static_cast<float>(d);
    }

    template <class Src>
    static void read(Src& src, std::optional<float>& out) {
        if (src.peek() == json::Token::null) {
            src.read_null();
            out.reset();
            return;
        }
        if (src.peek() != json::Token::number) src.fail_invalid_type("f32");
        const json::Number n = src.read_number();
        const double d = n.kind == json::Kind::u64   ? static_cast<double>(n.u)
                         : n.kind == json::Kind::i64 ? static_cast<double>(n.i)
                                                     : n.d;
        out = nearest_float(d);
    }
    static bool is_none(const std::optional<float>& v) { return !v.has_value(); }
    static void write(std::string& out, const std::optional<float>& v) {
        if (v) json::append_f64(out, static_cast<double>(*v));
        else json::append_null(out);
    }
    static json::Value to_value(const std::optional<float>& v) {
        return v ? json::Value(static_cast<double>(*v)) : json::Value();
    }
};

}  // namespace velquor::types::ai

/*
 * Holds one JSON value in the variant v_ and gives it out by exact kind; only number_as_f64
 * converts. The constructors here pick the form, and the as_ accessors return the content or end
 * in wrong_kind, which throws. find answers a mismatch with a null pointer instead. The
 * alternatives of v_ must stay in the order of Kind, because kind() is a cast of the variant's
 * index.
 */
#include "util/json/value.hpp"

#include <cmath>

#include "util/error.hpp"

namespace velquor::json {

namespace {

[[noreturn]] void wrong_kind(const char* wanted) {
    throw velquor::Error(std::string("JSON value is not ") + wanted);
}

}  // namespace

Value::Value(long long n) noexcept {
    // Zero counts as non-negative, so Value(5) and Value(5u) have the same form and compare equal.
    if (n >= 0) v_ = static_cast<std::uint64_t>(n);
    else v_ = static_cast<std::int64_t>(n);
}

Value::Value(double d) noexcept {
    // For NaN and infinity v_ keeps its default, which is null.
    if (std::isfinite(d)) v_ = d;
}

bool Value::as_bool() const {
    if (const bool* b = std::get_if<bool>(&v_)) return *b;
    wrong_kind("a boolean");
}
std::uint64_t Value::as_u64() const {
    if (const std::uint64_t* n = std::get_if<std::uint64_t>(&v_)) return *n;
    wrong_kind("an unsigned integer");
}
std::int64_t Value::as_i64() const {
    // Non-negative integers are stored as u64, so Value(5).as_i64() throws.
    if (const std::int64_t* n = std::get_if<std::int64_t>(&v_)) return *n;
    wrong_kind("a negative integer");
}
double Value::as_f64() const {
    if (const double* d = std::get_if<double>(&v_)) return *d;
    wrong_kind("a floating point number");
}
const std::string& Value::as_string() const {
    if (const std::string* s = std::get_if<std::string>(&v_)) return *s;
    wrong_kind("a string");
}
std::string& Value::as_string() {
    if (std::string* s = std::get_if<std::string>(&v_)) return *s;
    wrong_kind("a string");
}
const Array& Value::as_array() const {
    if (const Array* a = std::get_if<Array>(&v_)) return *a;
    wrong_kind("an array");
}
Array& Value::as_array() {
    if (Array* a = std::get_if<Array>(&v_)) return *a;
    wrong_kind("an array");
}
const Object& Value::as_object() const {
    if (const Object* o = std::get_if<Object>(&v_)) return *o;
    wrong_kind("an object");
}
Object& Value::as_object() {
    if (Object* o = std::get_if<Object>(&v_)) return *o;
    wrong_kind("an object");
}

double Value::number_as_f64() const {
    switch (kind()) {
    // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Kind::u64: return static_cast<double>(std::get<std::uint64_t>(v_));
    case Kind::i64: return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::f64: return std::get<double>(v_);
    default: wrong_kind("a number");
    }
}

Value* Value::find(std::string_view key) noexcept {
    Object* o = std::get_if<Object>(&v_);
    return o ? o->find(key) : nullptr;
}

const Value* Value::find(std::string_view key) const noexcept {
    const Object* o = std::get_if<Object>(&v_);
    return o ? o->find(key) : nullptr;
}

// The variant compares the form first, so Value(1) and Value(1.0) differ.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace velquor::json

#pragma once
// One JSON value: null, boolean, a number in one of three forms (u64 for
// non-negative integers, i64 for negative ones, f64 for everything else),
// string, array or insertion-ordered object.
//
//   json::Value v = json::parse(R"({"a":1,"b":[true,null]})");
//   if (const json::Value* a = v.find("a"); a && a->is_u64()) use(a->as_u64());
//   json::Object o;  o.insert_or_assign("k", 5);  json::Value w(std::move(o));
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velquor::json {

enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

class Value;
struct Member;
using Array = std::vector<Value>;

// Members keep the order in which they were first inserted. Inserting a key
// that is already there keeps its place and replaces its value. Erasing moves
// the last member into the erased member's place.
class Object {
public:
    using const_iterator = std::vector<Member>::const_iterator;

    Object() noexcept;
    Object(std::initializer_list<Member> members);
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    // Members in order; index 0 is the first inserted.
    const Member& at_index(std::size_t i) const;

    Value* find(std::string_view key) noexcept;
    const Value* find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

    // First place, last value.
    Value& insert_or_assign(std::string key, Value value);
    // The member's value; a null member is appended when the key is absent.
    Value& operator[](std::string_view key);
    // True when the key was there. The last member takes the erased one's place.
    bool erase(std::string_view key);
    void clear() noexcept;
    void reserve(std::size_t n);

    // Moves all members out (for readers that consume an object).
    std::vector<Member> release() && noexcept;

    // Same members with equal values, in any order.
    friend bool operator==(const Object& a, const Object& b);

private:
    std::ptrdiff_t index_of(std::string_view key) const noexcept;
    void rebuild_index();

    std::vector<Member> members_;
    // Open-addressed table of member positions, kept for larger objects.
    std::unique_ptr<std::vector<std::uint32_t>> index_;
};

class Value {
public:
    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : v_(b) {}
    // Integers: non-negative values take the u64 form, negative ones i64.
    Value(int n) noexcept : Value(static_cast<long long>(n)) {}
    Value(long n) noexcept : Value(static_cast<long long>(n)) {}
    Value(long long n) noexcept;
    Value(unsigned n) noexcept : v_(std::uint64_t{n}) {}
    Value(unsigned long n) noexcept : v_(std::uint64_t{n}) {}
    Value(unsigned long long n) noexcept : v_(std::uint64_t{n}) {}
    // A double that is not finite becomes null.
    Value(double d) noexcept;
    Value(std::string s) noexcept : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) noexcept : v_(std::move(a)) {}
    Value(Object o) noexcept : v_(std::move(o)) {}

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool is_null() const noexcept { return kind() == Kind::null; }
    bool is_bool() const noexcept { return kind() == Kind::boolean; }
    bool is_u64() const noexcept { return kind() == Kind::u64; }
    bool is_i64() const noexcept { return kind() == Kind::i64; }
    bool is_f64() const noexcept { return kind() == Kind::f64; }
    bool is_number() const noexcept { return is_u64() || is_i64() || is_f64(); }
    bool is_string() const noexcept { return kind() == Kind::string; }
    bool is_array() const noexcept { return kind() == Kind::array; }
    bool is_object() const noexcept { return kind() == Kind::object; }

    // Accessors throw velquor::Error when the value is of another kind.
    bool as_bool() const;
    std::uint64_t as_u64() const;
    std::int64_t as_i64() const;
    double as_f64() const;  // the f64 form only; see number_as_f64
    const std::string& as_string() const;
    std::string& as_string();
    const Array& as_array() const;
    Array& as_array();
    const Object& as_object() const;
    Object& as_object();

    // Any number form as a double.
    double number_as_f64() const;

    // Object member lookup; null when this is no object or the key is absent.
    Value* find(std::string_view key) noexcept;
    const Value* find(std::string_view key) const noexcept;

    // Same kind (numbers: same form) and equal contents; objects compare
    // without regard to member order.
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        v_;
};

struct Member {
    std::string key;
    Value value;
};

// Inline, so that a moved-from or empty object costs next to nothing to make
// and drop.
inline Object::Object() noexcept = default;
inline Object::~Object() = default;
inline Object::Object(Object&& other) noexcept = default;
inline Object& Object::operator=(Object&& other) noexcept = default;
inline std::size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline Object::const_iterator Object::begin() const noexcept { return members_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return members_.end(); }

}  // namespace velquor::json

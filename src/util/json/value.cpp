#include "util/json/value.hpp"

#include <cmath>
#include <functional>

#include "util/error.hpp"

namespace velquor::json {

namespace {

// Objects up to this size are searched by scanning; larger ones get a table.
constexpr std::size_t scan_limit = 12;
constexpr std::uint32_t empty_slot = 0xFFFFFFFFu;

std::size_t hash_key(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

[[noreturn]] void wrong_kind(const char* wanted) {
    throw velquor::Error(std::string("JSON value is not ") + wanted);
}

}  // namespace

// ------------------------------------------------------------ Object

Object::Object() noexcept = default;
Object::~Object() = default;

Object::Object(std::initializer_list<Member> members) {
    members_.reserve(members.size());
    for (const Member& m : members) insert_or_assign(m.key, m.value);
}

Object::Object(const Object& other)
    : members_(other.members_),
      index_(other.index_ ? std::make_unique<std::vector<std::uint32_t>>(*other.index_) : nullptr) {}

Object& Object::operator=(const Object& other) {
    if (this != &other) {
        Object copy(other);
        *this = std::move(copy);
    }
    return *this;
}

const Member& Object::at_index(std::size_t i) const { return members_.at(i); }

// Kept current by every change, so that lookups never write and a shared
// const object may be read from several threads.
void Object::rebuild_index() {
    if (members_.size() <= scan_limit) {
        index_.reset();
        return;
    }
    std::size_t cap = 32;
    while (cap < members_.size() * 2) cap *= 2;
    auto table = std::make_unique<std::vector<std::uint32_t>>(cap, empty_slot);
    const std::size_t mask = cap - 1;
    for (std::uint32_t i = 0; i < members_.size(); ++i) {
        std::size_t s = hash_key(members_[i].key) & mask;
        while ((*table)[s] != empty_slot) s = (s + 1) & mask;
        (*table)[s] = i;
    }
    index_ = std::move(table);
}

std::ptrdiff_t Object::index_of(std::string_view key) const noexcept {
    if (!index_) {
        for (std::size_t i = 0; i < members_.size(); ++i)
            if (members_[i].key == key) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    const std::vector<std::uint32_t>& t = *index_;
    const std::size_t mask = t.size() - 1;
    for (std::size_t s = hash_key(key) & mask;; s = (s + 1) & mask) {
        const std::uint32_t i = t[s];
        if (i == empty_slot) return -1;
        if (members_[i].key == key) return i;
    }
}

Value* Object::find(std::string_view key) noexcept {
    const std::ptrdiff_t i = index_of(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].value;
}

const Value* Object::find(std::string_view key) const noexcept {
    const std::ptrdiff_t i = index_of(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].value;
}

Value& Object::insert_or_assign(std::string key, Value value) {
    const std::ptrdiff_t i = index_of(key);
    if (i >= 0) {
        Value& slot = members_[static_cast<std::size_t>(i)].value;
        slot = std::move(value);
        return slot;
    }
    members_.push_back(Member{std::move(key), std::move(value)});
    const std::size_t n = members_.size();
    if (n > scan_limit) {
        if (!index_ || index_->size() < n * 2) {
            try {
                rebuild_index();
            } catch (...) {
                members_.pop_back();
                throw;
            }
        } else {
            std::vector<std::uint32_t>& t = *index_;
            const std::size_t mask = t.size() - 1;
            std::size_t s = hash_key(members_.back().key) & mask;
            while (t[s] != empty_slot) s = (s + 1) & mask;
            t[s] = static_cast<std::uint32_t>(n - 1);
        }
    }
    return members_.back().value;
}

Value& Object::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    return insert_or_assign(std::string(key), Value());
}

bool Object::erase(std::string_view key) {
    const std::ptrdiff_t i = index_of(key);
    if (i < 0) return false;
    const std::size_t at = static_cast<std::size_t>(i);
    if (at + 1 != members_.size()) members_[at] = std::move(members_.back());
    members_.pop_back();
    index_.reset();  // a failed rebuild leaves lookups scanning, still correct
    rebuild_index();
    return true;
}

void Object::clear() noexcept {
    members_.clear();
    index_.reset();
}

void Object::reserve(std::size_t n) { members_.reserve(n); }

std::vector<Member> Object::release() && noexcept {
    index_.reset();
    return std::move(members_);
}

bool operator==(const Object& a, const Object& b) {
    if (a.size() != b.size()) return false;
    for (const Member& m : a) {
        const Value* other = b.find(m.key);
        if (!other || !(*other == m.value)) return false;
    }
    return true;
}

// ------------------------------------------------------------ Value

Value::Value(long long n) noexcept {
    if (n >= 0) v_ = static_cast<std::uint64_t>(n);
    else v_ = static_cast<std::int64_t>(n);
}

Value::Value(double d) noexcept {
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

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace velquor::json

/*
 * Keeps an object's members in a vector, with a hash table of positions beside it once there are
 * more than 12. Lookups go through index_of, which probes the table or, without one, scans the
 * vector. The table holds positions, not keys, so a change that moves or removes members must
 * rebuild or drop it.
 */
#include <functional>

#include "util/json/value.hpp"

namespace velquor::json {

namespace {

// Objects up to this size are searched by scanning; larger ones keep a table.
constexpr std::size_t scan_limit = 12;
// Marks a free slot, so no member's position may equal it.
constexpr std::uint32_t empty_slot = 0xFFFFFFFFu;

std::size_t hash_key(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

}  // namespace


// A key listed twice keeps its first place and takes the later value.
Object::Object(std::initializer_list<Member> members) {
    members_.reserve(members.size());
    for (const Member& m : members) insert_or_assign(m.key, m.value);
}

// Positions are the same in the copied vector, so the table is copied without rehashing.
Object::Object(const Object& other)
    : members_(other.members_),
      index_(other.index_ ? std::make_unique<std::vector<std::uint32_t>>(*other.index_) : nullptr) {}

Object& Object::operator=(const Object& other) {
    if (this != &other) {
        // The copy is complete before anything here changes: a failed copy leaves this object
        // intact, and other may lie inside one of its own members.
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
    // The capacity is a power of two, so the mask can replace a modulo, and at least twice the
    // member count: 13 members get 32 slots, 17 get 64.
    std::size_t cap = 32;
    while (cap < members_.size() * 2) cap *= 2;
    auto table = std::make_unique<std::vector<std::uint32_t>>(cap, empty_slot);
    const std::size_t mask = cap - 1;
    for (std::uint32_t i = 0; i < members_.size(); ++i) {
        std::size_t s = hash_key(members_[i].key) & mask;
        while ((*table)[s] != empty_slot) s = (s + 1) & mask;
        (*table)[s] = i;
    }
    // Installed only when complete, so a failed allocation leaves the old table in place.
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
    // Linear probing; the loop ends because at least half of the slots are empty.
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

// The returned reference lasts only until the member vector reallocates or its members move.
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
        // The 17th member needs 34 slots and so outgrows a table of 32. A table missing after a
        // failed rebuild in erase is also made here.
        if (!index_ || index_->size() < n * 2) {
            try {
                rebuild_index();
            } catch (...) {
                // Takes the new member back out, so that the old table still matches the vector.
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

// An absent key is added with a null value.
Value& Object::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    return insert_or_assign(std::string(key), Value());
}

bool Object::erase(std::string_view key) {
    const std::ptrdiff_t i = index_of(key);
    if (i < 0) return false;
    const std::size_t at = static_cast<std::size_t>(i);
    // The last member fills the gap, so order is not kept: erasing a from a, b, c leaves c, b. The
    // test avoids moving a member onto itself.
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
    // The positions would mean nothing once the members are gone.
    index_.reset();
    return std::move(members_);
}

// Member order does not count. With equal sizes and distinct keys, finding each member of a in b
// is enough.
bool operator==(const Object& a, const Object& b) {
    if (a.size() != b.size()) return false;
    for (const Member& m : a) {
        const Value* other = b.find(m.key);
        if (!other || !(*other == m.value)) return false;
    }
    return true;
}

}  // namespace velquor::json

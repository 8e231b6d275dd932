/*
 * Reads a JSON value tree as a series of typed pulls and consumes it on the way: strings, arrays,
 * objects and whole values are moved out, not copied. cur_ marks the value that the next read
 * takes. begin_array and begin_object move a container's contents into a frame on the frames_
 * stack, and next_element or next_key then points cur_ into the top frame, so begin and end calls
 * must pair up.
 */
#include "util/json/error_text.hpp"
#include "util/json/source.hpp"

namespace velquor::json {

Token ValueSource::peek() const noexcept {
    switch (cur_->kind()) {
    case Kind::null: return Token::null;
    case Kind::boolean: return Token::boolean;
    case Kind::u64:
    case Kind::i64:
    case Kind::f64: return Token::number;
    case Kind::string: return Token::string;
    case Kind::array: return Token::array;
    case Kind::object: return Token::object;
    }
    return Token::other;
}

void ValueSource::read_null() const {
    if (!cur_->is_null()) fail_invalid_type("null");
}

bool ValueSource::read_bool() const {
    if (!cur_->is_bool()) fail_invalid_type("a boolean");
    return cur_->as_bool();
}

Number ValueSource::read_number() const {
    Number n;
    n.kind = cur_->kind();
    // Only the field that matches the kind is filled here, so a caller must look at kind before it
    // uses u, i or d.
    if (cur_->is_u64()) n.u = cur_->as_u64();
    else if (cur_->is_i64()) n.i = cur_->as_i64();
    else if (cur_->is_f64()) n.d = cur_->as_f64();
    else fail_invalid_type("a number");
    return n;
}

void ValueSource::read_string(std::string& out) {
    if (!cur_->is_string()) fail_invalid_type("a string");
    out = std::move(cur_->as_string());
}

Value ValueSource::read_value() noexcept { return std::move(*cur_); }

void ValueSource::fail_invalid_type(std::string_view expected) const {
    throw ReadError(invalid_type(found(*cur_), expected));
}

void ValueSource::fail(std::string message) const { throw ReadError(std::move(message)); }

void ValueSource::begin_array() {
    if (!cur_->is_array()) fail_invalid_type("a sequence");
    Frame f;
    f.elements = std::move(cur_->as_array());
    f.is_array = true;
    frames_.push_back(std::move(f));
}

bool ValueSource::next_element() noexcept {
    Frame& f = frames_.back();
    if (f.next >= f.elements.size()) return false;
    cur_ = &f.elements[f.next++];
    return true;
}

void ValueSource::end_array() {
    Frame& f = frames_.back();
    if (f.next < f.elements.size()) fail(invalid_length(f.elements.size(), fewer_elements_in_array));
    frames_.pop_back();
}

void ValueSource::begin_object() {
    if (!cur_->is_object()) fail_invalid_type("a map");
    Frame f;
    f.members = std::move(cur_->as_object()).release();
    f.is_array = false;
    frames_.push_back(std::move(f));
}

bool ValueSource::next_key() noexcept {
    Frame& f = frames_.back();
    if (f.next >= f.members.size()) return false;
    cur_ = &f.members[f.next++].value;
    return true;
}

std::string_view ValueSource::key() const noexcept {
    const Frame& f = frames_.back();
    // next_key has already stepped past the member: after its first call next is 1 and the key is
    // that of members[0]. Valid only after a next_key that returned true.
    return f.members[f.next - 1].key;
}

// Unlike end_array, this accepts members that were not visited and drops them with the frame.
void ValueSource::end_object() noexcept { frames_.pop_back(); }

}  // namespace velquor::json

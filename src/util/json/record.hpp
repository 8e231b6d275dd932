#pragma once
// The record kit: describe a record once, get readers for its object and array
// forms (from JSON text or from a Value) and writers (compact text, Value).
//
// Describing a record: a constexpr json_record(json::Tag<T>) beside the type,
// found by argument-dependent lookup. Fields are listed in declaration order,
// which is the order of the array form and of the written object.
//
//   struct Asset {
//       std::string url;
//       std::uint64_t bytes = 0;
//       std::string exe = "llama-server.exe";
//       std::optional<std::string> note;
//       std::vector<Part> parts;          // Part has its own json_record
//       json::Value extra;
//   };
//   constexpr auto json_record(json::Tag<Asset>) {
//       using json::field;
//       return json::record("Asset",                       // "struct Asset" in errors
//           field("url", &Asset::url),                     // required
//           field("bytes", &Asset::bytes),                 // required, u64 rules
//           field("exe", &Asset::exe).or_default(),        // absent: the member's T{} value
//           field("note", &Asset::note).omit_when_none(),  // optional: absent key gives none
//           field("parts", &Asset::parts).or_default(),
//           field("extra", &Asset::extra).or_default());
//   }
//
//   Asset a = json::read_text<Asset>(text);              // straight from text, no Value tree
//   Asset b = json::read_value<Asset>(std::move(value)); // consumes the value
//   std::string s = json::write_text(a);                 // {"url":"…","bytes":1,…}
//   json::Value v = json::write_value(a);                // same members, same order
//
// Reading rules (object form): members in any order; unknown keys are
// skipped unread; keys match byte for byte; a field met twice fails with
// "duplicate field `k`" (or, with .last_repeat_wins(), takes the last value,
// faults of the values before it not counted, as in a tree of the object);
// after the object, the first missing required field in field order fails
// with "missing field `k`". Array form: elements are the fields in order;
// when the array ends early a required (or std::optional without
// .or_default()) field fails with "invalid length I, expected struct Asset
// with N elements" (I = its index), defaulted fields keep their default; more
// elements than fields fail with "trailing characters" in text, "invalid
// length N, expected fewer elements in array" from a Value. Any other value
// fails with "invalid type: <found>, expected struct Asset". Errors from text
// end with " at line L column C" (ReadError::message() has the bare text).
//
// Field kinds come from the member type: std::string ("a string"), bool ("a
// boolean"), unsigned/signed integers ("u32", "u64", "i64"... whole numbers
// without fraction or exponent within range), double ("f64", any number),
// json::Value (anything, null held), json::CompactValue (the same, held as
// its compact text), std::optional<X> (null gives none),
// std::vector<X> ("a sequence"), std::map / std::unordered_map from string to
// X ("a map"; a repeated key takes the last value) and described records.
// Modifiers: .or_default(), .required(), .null_as_default() (null reads as the
// member type's default, e.g. an empty text), .omit_when_none() (writers leave
// out an optional that holds none; otherwise it is written as null), and
// .with<MyCodec>() for a field with its own rules. A codec is a struct with
//   template <class Src> static void read(Src& src, M& out);  // TextSource or ValueSource
//   static void write(std::string& out, const M& v);
//   static Value to_value(const M& v);
// Record options: .without_array_form(), .last_repeat_wins().
//
// Read into value-initialised targets only: a record's absent fields keep
// whatever the target holds, which for T{} is the field's default.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/json/compact.hpp"
#include "util/json/compact_value.hpp"
#include "util/json/error_text.hpp"
#include "util/json/read_error.hpp"
#include "util/json/source.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"

namespace velquor::json {

template <class T>
struct Tag {};

// How a C++ type is read and written. Specialise for a type with rules of its
// own, or describe a record with json_record.
template <class T>
struct Codec;

// What absence of a field gives.
enum class Absent : std::uint8_t {
    required,  // missing key or element fails
    none,      // missing key leaves the member as is (std::optional: none); a missing element fails
    defaulted  // missing key or element leaves the member as is
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class M, class C>
struct NullAsDefault;

template <class T, class M, class C>
struct Field {
    using record_type = T;
    using member_type = M;
    using codec = C;

    std::string_view key;
    M T::*member;
    Absent absent;
    bool omit_none = false;

    constexpr Field or_default() const { return with_absent(Absent::defaulted); }
    constexpr Field required() const { return with_absent(Absent::required); }
    constexpr Field omit_when_none() const {
        Field f = *this;
        f.omit_none = true;
        return f;
    }
    template <class C2>
    constexpr Field<T, M, C2> with() const {
        return {key, member, absent, omit_none};
    }
    constexpr auto null_as_default() const { return with<NullAsDefault<M, C>>(); }

private:
    constexpr Field with_absent(Absent a) const {
        Field f = *this;
        f.absent = a;
        return f;
    }
};

template <class T, class M>
constexpr Field<T, M, Codec<M>> field(std::string_view key, M T::*member) {
    return {key, member, detail::is_optional<M>::value ? Absent::none : Absent::required, false};
}

template <class T, class... Fs>
struct RecordDesc {
    std::string_view name;
    std::tuple<Fs...> fields;
    bool array_form = true;
    bool refuse_repeats = true;

    constexpr RecordDesc without_array_form() const {
        RecordDesc d = *this;
        d.array_form = false;
        return d;
    }
    constexpr RecordDesc last_repeat_wins() const {
        RecordDesc d = *this;
        d.refuse_repeats = false;
        return d;
    }
};

template <class F, class... Fs>
constexpr auto record(std::string_view name, F first, Fs... rest) {
    using T = typename F::record_type;
    static_assert((std::is_same_v<T, typename Fs::record_type> && ...),
                  "all fields must belong to one record");
    static_assert(1 + sizeof...(Fs) <= 64, "at most 64 fields");
    return RecordDesc<T, F, Fs...>{name, std::tuple<F, Fs...>{first, rest...}};
}

template <class T>
concept DescribedRecord = requires { json_record(Tag<T>{}); };

// ------------------------------------------------------------ entry points

template <class T>
T read_text(std::string_view text) {
    TextSource src(text);
    T out{};
    Codec<T>::read(src, out);
    src.finish();
    return out;
}

template <class T>
T read_value(Value&& v) {
    ValueSource src(v);
    T out{};
    Codec<T>::read(src, out);
    return out;
}

template <class T>
T read_value(const Value& v) {
    Value copy = v;
    return read_value<T>(std::move(copy));
}

template <class T>
void write_text(std::string& out, const T& v) {
    Codec<T>::write(out, v);
}

template <class T>
std::string write_text(const T& v) {
    std::string out;
    Codec<T>::write(out, v);
    return out;
}

template <class T>
Value write_value(const T& v) {
    return Codec<T>::to_value(v);
}

// ------------------------------------------------------------ codecs

// Read from text straight into its compact text, with no tree; room for it
// is taken at once from the length of the value's text.
template <>
struct Codec<CompactValue> {
    static void read(TextSource& src, CompactValue& out) {
        std::string text;
        const Token t = src.peek();
        if (t == Token::array || t == Token::object || t == Token::string) {
            const TextSource::Mark at = src.mark();
            text.reserve(src.skip_value_text().size());
            src.restore(at);
        }
        append_compact_value(src, text);
        out = CompactValue::from_compact_text(std::move(text));
    }
    static void read(ValueSource& src, CompactValue& out) { out = CompactValue(src.read_value()); }
    static void write(std::string& out, const CompactValue& v) { out += v.text(); }
    static Value to_value(const CompactValue& v) { return v.value(); }
};

template <>
struct Codec<Value> {
    template <class Src>
    static void read(Src& src, Value& out) {
        out = src.read_value();
    }
    static void write(std::string& out, const Value& v) { json::write(out, v); }
    static Value to_value(const Value& v) { return v; }
};

template <>
struct Codec<bool> {
    static constexpr std::string_view expected = "a boolean";
    template <class Src>
    static void read(Src& src, bool& out) {
        if (src.peek() != Token::boolean) src.fail_invalid_type(expected);
        out = src.read_bool();
    }
    static void write(std::string& out, bool v) { append_bool(out, v); }
    static Value to_value(bool v) { return Value(v); }
};

template <>
struct Codec<std::string> {
    static constexpr std::string_view expected = "a string";
    template <class Src>
    static void read(Src& src, std::string& out) {
        if (src.peek() != Token::string) src.fail_invalid_type(expected);
        src.read_string(out);
    }
    static void write(std::string& out, const std::string& v) { append_string(out, v); }
    static Value to_value(const std::string& v) { return Value(v); }
};

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
    constexpr std::string_view u[] = {"u8", "u16", "u32", "u64"};
    constexpr std::string_view i[] = {"i8", "i16", "i32", "i64"};
    constexpr std::size_t at = sizeof(I) == 1 ? 0 : sizeof(I) == 2 ? 1 : sizeof(I) == 4 ? 2 : 3;
    return std::is_signed_v<I> ? i[at] : u[at];
}
}  // namespace detail

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && sizeof(I) <= 8 &&
             !std::is_same_v<I, char>)
struct Codec<I> {
    static constexpr std::string_view expected = detail::integer_name<I>();
    template <class Src>
    static void read(Src& src, I& out) {
        if (src.peek() != Token::number) src.fail_invalid_type(expected);
        const Number n = src.read_number();
        using L = std::numeric_limits<I>;
        switch (n.kind) {
        case Kind::u64:
            if (n.u > static_cast<std::uint64_t>(L::max())) src.fail(invalid_value(found_u64(n.u), expected));
            out = static_cast<I>(n.u);
            return;
        case Kind::i64:
            if constexpr (std::is_signed_v<I>) {
                if (n.i >= static_cast<std::int64_t>(L::min())) {
                    out = static_cast<I>(n.i);
                    return;
                }
            }
            src.fail(invalid_value(found_i64(n.i), expected));
        default:
            src.fail(invalid_type(found_f64(n.d), expected));
        }
    }
    static void write(std::string& out, I v) {
        if constexpr (std::is_signed_v<I>) append_i64(out, v);
        else append_u64(out, v);
    }
    static Value to_value(I v) {
        if constexpr (std::is_signed_v<I>) return Value(static_cast<long long>(v));
        else return Value(static_cast<unsigned long long>(v));
    }
};

template <>
struct Codec<double> {
    static constexpr std::string_view expected = "f64";
    template <class Src>
    static void read(Src& src, double& out) {
        if (src.peek() != Token::number) src.fail_invalid_type(expected);
        const Number n = src.read_number();
        out = n.kind == Kind::u64   ? static_cast<double>(n.u)
              : n.kind == Kind::i64 ? static_cast<double>(n.i)
                                    : n.d;
    }
    static void write(std::string& out, double v) { append_f64(out, v); }
    static Value to_value(double v) { return Value(v); }
};

template <class X>
struct Codec<std::optional<X>> {
    template <class Src>
    static void read(Src& src, std::optional<X>& out) {
        if (src.peek() == Token::null) {
            src.read_null();
            out.reset();
            return;
        }
        out.emplace();
        Codec<X>::read(src, *out);
    }
    static bool is_none(const std::optional<X>& v) { return !v.has_value(); }
    static void write(std::string& out, const std::optional<X>& v) {
        if (v) Codec<X>::write(out, *v);
        else append_null(out);
    }
    static Value to_value(const std::optional<X>& v) { return v ? Codec<X>::to_value(*v) : Value(); }
};

// Null reads as M's default (a "text" that takes null as the empty text).
template <class M, class C>
struct NullAsDefault {
    template <class Src>
    static void read(Src& src, M& out) {
        if (src.peek() == Token::null) {
            src.read_null();
            out = M{};
            return;
        }
        C::read(src, out);
    }
    static void write(std::string& out, const M& v) { C::write(out, v); }
    static Value to_value(const M& v) { return C::to_value(v); }
};

template <class X>
struct Codec<std::vector<X>> {
    static constexpr std::string_view expected = "a sequence";
    template <class Src>
    static void read(Src& src, std::vector<X>& out) {
        if (src.peek() != Token::array) src.fail_invalid_type(expected);
        src.begin_array();
        out.clear();
        while (src.next_element()) {
            // A source may bound what its elements take: "{}" is two bytes
            // of text but a whole record in memory. The list then holds room
            // for its elements alone, as far as the bound allows them: grown
            // by doubling it would hold up to twice what is counted, and both
            // blocks while it moves.
            if constexpr (requires { src.take_element_room(sizeof(X)); }) {
                if (out.empty()) out.reserve(src.elements_to_hold(sizeof(X)));
                src.take_element_room(sizeof(X));
            }
            out.emplace_back();
            Codec<X>::read(src, out.back());
        }
        src.end_array();
    }
    static void write(std::string& out, const std::vector<X>& v) {
        out.push_back('[');
        bool first = true;
        for (const X& e : v) {
            if (!first) out.push_back(',');
            first = false;
            Codec<X>::write(out, e);
        }
        out.push_back(']');
    }
    static Value to_value(const std::vector<X>& v) {
        Array a;
        a.reserve(v.size());
        for (const X& e : v) a.push_back(Codec<X>::to_value(e));
        return Value(std::move(a));
    }
};

namespace detail {
template <class Map>
struct StringMapCodec {
    using X = typename Map::mapped_type;
    static constexpr std::string_view expected = "a map";
    template <class Src>
    static void read(Src& src, Map& out) {
        if (src.peek() != Token::object) src.fail_invalid_type(expected);
        src.begin_object();
        out.clear();
        while (src.next_key()) {
            std::string key(src.key());
            src.member_value();
            X x{};
            Codec<X>::read(src, x);
            out.insert_or_assign(std::move(key), std::move(x));
        }
        src.end_object();
    }
    static void write(std::string& out, const Map& m) {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, x] : m) {
            if (!first) out.push_back(',');
            first = false;
            append_string(out, k);
            out.push_back(':');
            Codec<X>::write(out, x);
        }
        out.push_back('}');
    }
    static Value to_value(const Map& m) {
        Object o;
        o.reserve(m.size());
        for (const auto& [k, x] : m) o.insert_or_assign(k, Codec<X>::to_value(x));
        return Value(std::move(o));
    }
};
}  // namespace detail

template <class X>
struct Codec<std::map<std::string, X>> : detail::StringMapCodec<std::map<std::string, X>> {};
template <class X>
struct Codec<std::unordered_map<std::string, X>>
    : detail::StringMapCodec<std::unordered_map<std::string, X>> {};

// ------------------------------------------------------------ records

namespace detail {

template <class F, class T>
constexpr bool field_is_none(const F& f, const T& v) {
    using C = typename F::codec;
    if constexpr (requires { C::is_none(v.*(f.member)); }) return C::is_none(v.*(f.member));
    else if constexpr (is_optional<typename F::member_type>::value) return !(v.*(f.member)).has_value();
    else return false;
}

// The members of one record's object, taken one key at a time. From text, a
// record whose repeats take the last value reads as its tree would (each key
// once, at its first place, with its last value): a key met again is read
// again from its default, and a value that fails is passed over with its
// fault held until the object ends; then the fault of the first-placed key
// still failing is raised. A tree repeats no key, so a value source reads
// each field once and fails at once.
template <class Src, class T, class... Fs>
class ObjectFields {
public:
    ObjectFields(Src& src, T& out, const RecordDesc<T, Fs...>& d) : src_(src), out_(out), d_(d) {}

    // Reads the member whose key was just read; false, with nothing read,
    // when the key names no field.
    bool take(std::string_view key) { return take(key, std::index_sequence_for<Fs...>{}); }

    // After the object: the held fault, then the first missing required field.
    void finish() {
        if (failing_) {
            std::size_t first = 0;
            std::uint8_t best = 0xff;
            for (std::size_t i = 0; i < sizeof...(Fs); ++i) {
                if ((failing_ >> i & 1) && place_[i] < best) {
                    best = place_[i];
                    first = i;
                }
            }
            for (auto it = faults_.rbegin(); it != faults_.rend(); ++it)
                if (it->first == first) throw it->second;
        }
        check_missing(std::index_sequence_for<Fs...>{});
    }

private:
    static constexpr bool from_text = std::is_base_of_v<TextSource, Src>;

    template <std::size_t... Is>
    bool take(std::string_view k, std::index_sequence<Is...>) {
        return ((k == std::get<Is>(d_.fields).key ? (take_field<Is>(), true) : false) || ...);
    }

    template <std::size_t I>
    void take_field() {
        const auto& f = std::get<I>(d_.fields);
        using C = typename std::tuple_element_t<I, std::tuple<Fs...>>::codec;
        constexpr std::uint64_t bit = std::uint64_t{1} << I;
        const bool again = seen_ & bit;
        if (again && d_.refuse_repeats) src_.fail_in_object(duplicate_field(f.key));
        if (!again) place_[I] = places_++;
        seen_ |= bit;
        src_.member_value();
        if constexpr (from_text) {
            if (!d_.refuse_repeats) {
                static const T blank{};
                if (again) out_.*(f.member) = blank.*(f.member);
                const auto at = src_.mark();
                try {
                    C::read(src_, out_.*(f.member));
                    failing_ &= ~bit;
                } catch (const ReadError& e) {
                    src_.restore(at);
                    src_.skip_value();
                    failing_ |= bit;
                    faults_.emplace_back(I, e);
                }
                return;
            }
        }
        C::read(src_, out_.*(f.member));
    }

    template <std::size_t... Is>
    void check_missing(std::index_sequence<Is...>) {
        (
            [&] {
                const auto& f = std::get<Is>(d_.fields);
                if (!(seen_ & (std::uint64_t{1} << Is)) && f.absent == Absent::required)
                    src_.fail(missing_field(f.key));
            }(),
            ...);
    }

    Src& src_;
    T& out_;
    const RecordDesc<T, Fs...>& d_;
    std::uint64_t seen_ = 0;
    std::uint64_t failing_ = 0;
    std::array<std::uint8_t, sizeof...(Fs)> place_{};  // order in which each key was first met
    std::uint8_t places_ = 0;
    std::vector<std::pair<std::size_t, ReadError>> faults_;
};

template <class Src, class T, class... Fs, std::size_t... Is>
void read_object_form(Src& src, T& out, const RecordDesc<T, Fs...>& d, std::index_sequence<Is...>) {
    src.begin_object();
    ObjectFields<Src, T, Fs...> fields(src, out, d);
    while (src.next_key()) {
        if (!fields.take(src.key())) {
            src.member_value();
            src.skip_value();
        }
    }
    src.end_object();
    fields.finish();
}

template <class Src, class T, class... Fs, std::size_t... Is>
void read_array_form(Src& src, T& out, const RecordDesc<T, Fs...>& d, std::index_sequence<Is...>) {
    src.begin_array();
    bool ended = false;
    (
        [&] {
            const auto& f = std::get<Is>(d.fields);
            if (!ended && src.next_element()) {
                using C = typename std::tuple_element_t<Is, std::tuple<Fs...>>::codec;
                C::read(src, out.*(f.member));
                return;
            }
            ended = true;
            if (f.absent != Absent::defaulted) {
                src.end_array();
                src.fail(invalid_length(Is, struct_expected(d.name, sizeof...(Fs))));
            }
        }(),
        ...);
    src.end_array();
}

template <class T, class... Fs, std::size_t... Is>
void write_record_text(std::string& out, const T& v, const RecordDesc<T, Fs...>& d,
                       std::index_sequence<Is...>) {
    out.push_back('{');
    bool first = true;
    (
        [&] {
            const auto& f = std::get<Is>(d.fields);
            if (f.omit_none && field_is_none(f, v)) return;
            if (!first) out.push_back(',');
            first = false;
            append_string(out, f.key);
            out.push_back(':');
            using C = typename std::tuple_element_t<Is, std::tuple<Fs...>>::codec;
            C::write(out, v.*(f.member));
        }(),
        ...);
    out.push_back('}');
}

template <class T, class... Fs, std::size_t... Is>
Value write_record_value(const T& v, const RecordDesc<T, Fs...>& d, std::index_sequence<Is...>) {
    Object o;
    o.reserve(sizeof...(Fs));
    (
        [&] {
            const auto& f = std::get<Is>(d.fields);
            if (f.omit_none && field_is_none(f, v)) return;
            using C = typename std::tuple_element_t<Is, std::tuple<Fs...>>::codec;
            o.insert_or_assign(std::string(f.key), C::to_value(v.*(f.member)));
        }(),
        ...);
    return Value(std::move(o));
}

}  // namespace detail

template <DescribedRecord T>
struct Codec<T> {
    static constexpr auto desc = json_record(Tag<T>{});
    using Indices = std::make_index_sequence<std::tuple_size_v<decltype(desc.fields)>>;

    template <class Src>
    static void read(Src& src, T& out) {
        const Token t = src.peek();
        if (t == Token::object) return detail::read_object_form(src, out, desc, Indices{});
        if (t == Token::array && desc.array_form) return detail::read_array_form(src, out, desc, Indices{});
        src.fail_invalid_type(struct_expected(desc.name));
    }
    static void write(std::string& out, const T& v) { detail::write_record_text(out, v, desc, Indices{}); }
    static Value to_value(const T& v) { return detail::write_record_value(v, desc, Indices{}); }
};

}  // namespace velquor::json

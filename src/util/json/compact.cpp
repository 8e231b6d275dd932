#include "util/json/compact.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "util/json/writer.hpp"

namespace velquor::json {
namespace {

struct RepeatedKey {};

// Offsets into the text in four bytes: the walk that notes takes texts
// under 4 GiB.
using Offset = std::uint32_t;
constexpr std::size_t kNotedTextMax = std::numeric_limits<Offset>::max();

// What the writing walk does where an object repeats a key: at the key's
// first place it writes the value of its last place; every later place is
// left out. Eight bytes for the first place and the last, four for each place
// between; kept in blocks, so no room is held twice while they grow.
class Repeats {
    // A first place and where its key's last place stands, or a last place
    // and where its value ends once written.
    struct Place {
        Offset key;
        Offset other;
    };
    static bool by_key(const Place& a, const Place& b) { return a.key < b.key; }

    // The place noted at `key` (const as `places` is), or null.
    template <class Places>
    static auto* find(Places& places, std::size_t key) {
        const auto it = std::lower_bound(places.begin(), places.end(), key,
                                         [](const Place& p, std::size_t k) { return p.key < k; });
        return it != places.end() && it->key == key ? &*it : nullptr;
    }

public:
    void note_key(Offset first, Offset last) {
        firsts_.push_back({first, last});
        lasts_.push_back({last, 0});
    }
    void note_between(Offset key) { between_.push_back(key); }

    void sort() {
        std::sort(firsts_.begin(), firsts_.end(), by_key);
        std::sort(between_.begin(), between_.end());
        std::sort(lasts_.begin(), lasts_.end(), by_key);
    }

    // Where the last place's key stands, for the first place at `key`; 0
    // when `key` is no first place (a last place stands after its first).
    std::size_t last_of(std::size_t key) const {
        const Place* first = find(firsts_, key);
        return first ? first->other : 0;
    }
    bool left_out_at(std::size_t key) const {
        return find(lasts_, key) || std::binary_search(between_.begin(), between_.end(), key);
    }

    // Where the value of the last place at `key` ends once it was written at
    // its key's first place; 0 while it was not (its first place lies in a
    // value left out, or `key` is not a last place).
    std::size_t written_end(std::size_t key) const {
        const Place* last = find(lasts_, key);
        return last ? last->other : 0;
    }
    void set_written_end(std::size_t key, std::size_t end) { find(lasts_, key)->other = static_cast<Offset>(end); }

private:
    std::deque<Place> firsts_;
    std::deque<Place> lasts_;
    std::deque<Offset> between_;
};

enum class WalkMode {
    check,               // nothing written, nothing noted
    write_until_repeat,  // written; a repeated key throws RepeatedKey
    note_repeats,        // nothing written; each repeated key's members noted
    write_with_repeats,  // written as the noted repeats say
};

// A key's member in an object still open, in eight bytes: the low half of
// the hash of its key as read, and where its quote stands. Keys that only
// share the half hash are told apart by their text.
struct OpenMember {
    std::uint32_t hash;
    Offset key;
};

// The raw text of the key whose quote stands at `at`, quotes left out.
std::string_view raw_key(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    while (text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return text.substr(at + 1, i - at - 1);
}

// Where the value of the member whose key stands at `at` begins.
std::size_t value_of(std::string_view text, std::size_t at) {
    std::size_t i = at + raw_key(text, at).size() + 2;
    const auto blank = [&] { return text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r'; };
    while (blank()) ++i;
    ++i;  // the colon
    while (blank()) ++i;
    return i;
}

std::string decoded_key(std::string_view text, std::size_t at) {
    TextSource src(text.substr(at));
    std::string key;
    src.read_string(key);
    return key;
}

// Takes one value through the source's protocol, which checks it as
// read_value does (faults, places, depth), doing what its mode says.
class CompactWalk {
public:
    CompactWalk(TextSource& src, WalkMode mode, std::string* out, Repeats* repeats)
        : src_(src), mode_(mode), out_(out), repeats_(repeats) {}

    void value() {
        switch (src_.peek()) {
        case Token::null:
            src_.read_null();
            if (out_) append_null(*out_);
            return;
        case Token::boolean: {
            const bool b = src_.read_bool();
            if (out_) append_bool(*out_, b);
            return;
        }
        case Token::number: {
            const Number n = src_.read_number();
            if (!out_) return;
            if (n.kind == Kind::u64) append_u64(*out_, n.u);
            else if (n.kind == Kind::i64) append_i64(*out_, n.i);
            else append_f64(*out_, n.d);
            return;
        }
        case Token::string:
            if (!out_) {
                src_.skip_value();  // checked alike, not copied
                return;
            }
            src_.read_string(text_);
            append_string(*out_, text_);
            return;
        case Token::array: {
            src_.begin_array();
            put('[');
            bool first = true;
            while (src_.next_element()) {
                if (!first) put(',');
                first = false;
                value();
            }
            src_.end_array();
            put(']');
            return;
        }
        case Token::object: object(); return;
        default: (void)src_.read_value();  // fails as the reader does
        }
    }

private:
    bool tracking() const { return mode_ == WalkMode::write_until_repeat || mode_ == WalkMode::note_repeats; }

    void put(char c) {
        if (out_) out_->push_back(c);
    }

    void object() {
        src_.begin_object();
        put('{');
        const std::size_t mark = mode_ == WalkMode::write_until_repeat ? hashes_.size() : members_.size();
        bool first = true;
        while (src_.next_key()) {
            const std::size_t key = src_.key_offset();
            if (mode_ == WalkMode::write_until_repeat) hashes_.push_back(std::hash<std::string_view>{}(src_.key()));
            else if (mode_ == WalkMode::note_repeats)
                members_.push_back({static_cast<std::uint32_t>(std::hash<std::string_view>{}(src_.key())),
                                    static_cast<Offset>(key)});
            const bool following = mode_ == WalkMode::write_with_repeats;
            if (following && repeats_->left_out_at(key)) {
                src_.member_value();
                // Checked by the walk that noted it; a value already written
                // at its key's first place is stepped over, not walked again.
                if (const std::size_t end = repeats_->written_end(key)) src_.seek(end);
                else src_.skip_value();
                continue;
            }
            const std::size_t last = following ? repeats_->last_of(key) : 0;
            if (!first) put(',');
            first = false;
            if (out_) {
                append_string(*out_, src_.key());
                out_->push_back(':');
            }
            src_.member_value();
            if (last == 0) {
                value();
                continue;
            }
            // The key's first place takes its last value, written from where
            // it stands; this member's own value is passed over.
            TextSource there = src_;
            there.seek(value_of(src_.text(), last));
            CompactWalk(there, mode_, out_, repeats_).value();
            repeats_->set_written_end(last, static_cast<std::size_t>(there.mark().at - src_.text().data()));
            src_.skip_value();
        }
        src_.end_object();
        put('}');
        if (tracking()) close(mark);
    }

    // The members of the object just read, from `mark` on: sorted by hash,
    // equal hashes are the candidates for a repeated key (the walk that
    // writes at once keeps only the hashes: any candidate sends the text to
    // the walk that notes).
    void close(std::size_t mark) {
        if (mode_ == WalkMode::write_until_repeat) {
            const auto from = hashes_.begin() + static_cast<std::ptrdiff_t>(mark);
            std::sort(from, hashes_.end());
            if (std::adjacent_find(from, hashes_.end()) != hashes_.end()) throw RepeatedKey{};
            hashes_.resize(mark);
            return;
        }
        const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(mark);
        std::sort(begin, members_.end(), [](const OpenMember& a, const OpenMember& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.key < b.key;
        });
        for (auto group = begin; group != members_.end();) {
            auto end = group + 1;
            while (end != members_.end() && end->hash == group->hash) ++end;
            if (end - group > 1) note(group, end);
            group = end;
        }
        members_.resize(mark);
    }

    // Members of equal hash, in the order of the text: those whose keys are
    // equal too repeat one key.
    void note(std::deque<OpenMember>::iterator begin, std::deque<OpenMember>::iterator end) {
        const std::string_view text = src_.text();
        const std::string_view first = raw_key(text, begin->key);
        if (std::all_of(begin, end, [&](const OpenMember& m) { return raw_key(text, m.key) == first; })) {
            note_one_key(begin, end, [](const OpenMember& m) { return m.key; });
            return;
        }
        // Spelt differently (escapes) or keys that only share a hash.
        std::map<std::string, std::vector<Offset>> by_key;
        for (auto it = begin; it != end; ++it) by_key[decoded_key(text, it->key)].push_back(it->key);
        for (auto& [key, places] : by_key) {
            if (places.size() > 1) note_one_key(places.begin(), places.end(), [](Offset at) { return at; });
        }
    }

    // One key's places, in the order of the text.
    template <class Places, class KeyOf>
    void note_one_key(Places begin, Places end, KeyOf key_of) {
        const auto last = std::prev(end);
        repeats_->note_key(key_of(*begin), key_of(*last));
        for (auto it = std::next(begin); it != last; ++it) repeats_->note_between(key_of(*it));
    }

    TextSource& src_;
    WalkMode mode_;
    std::string* out_;               // null when nothing is written
    Repeats* repeats_;               // noted, or followed
    std::string text_;
    // No copy of them all as they grow.
    std::deque<std::uint64_t> hashes_;
    std::deque<OpenMember> members_;
};

// Written at once when no object repeats a key; otherwise the repeats are
// noted in a second walk and followed in a third.
void compact(TextSource& src, std::string& out) {
    const TextSource::Mark at = src.mark();
    const std::size_t start = out.size();
    try {
        CompactWalk(src, WalkMode::write_until_repeat, &out, nullptr).value();
        return;
    } catch (const RepeatedKey&) {
    }
    // The room written so far is given back while the repeats are noted.
    const std::size_t room = out.capacity();
    out.resize(start);
    if (start == 0) std::string().swap(out);
    if (src.text().size() > kNotedTextMax) throw RepeatsTooFar("JSON text of 4 GiB or more repeating a key");
    Repeats repeats;
    src.restore(at);
    CompactWalk(src, WalkMode::note_repeats, nullptr, &repeats).value();
    repeats.sort();
    src.restore(at);
    out.reserve(room);
    CompactWalk(src, WalkMode::write_with_repeats, &out, &repeats).value();
}

}  // namespace

void append_compact_value(TextSource& src, std::string& out) {
    const std::size_t start = out.size();
    try {
        compact(src, out);
    } catch (...) {
        out.resize(start);
        throw;
    }
}

void write_compact(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    // Room for about the text at once: growing by doubling would copy it.
    out.reserve(start + text.size());
    TextSource src(text);
    append_compact_value(src, out);
    try {
        src.finish();
    } catch (...) {
        out.resize(start);
        throw;
    }
}

void check_value(TextSource& src) { CompactWalk(src, WalkMode::check, nullptr, nullptr).value(); }

std::string_view checked_value_text(TextSource& src) {
    (void)src.peek();  // past the white space
    const char* const start = src.mark().at;
    check_value(src);
    return {start, static_cast<std::size_t>(src.mark().at - start)};
}

void check_text(std::string_view text) {
    TextSource src(text);
    check_value(src);
    src.finish();
}

}  // namespace velquor::json

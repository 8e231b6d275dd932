#include "util/json/compact.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "util/json/writer.hpp"

namespace velquor::json {
namespace {

struct RepeatedKey {};

// What the writing walk does at the member whose key's quote stands at
// `key`: leave it out, or write it with the value found at `value` (the last
// one of its key).
constexpr std::size_t kLeftOut = std::numeric_limits<std::size_t>::max();
struct NotedRepeat {
    std::size_t key;
    std::size_t value;
    std::size_t last_key = 0;  // where the value taken comes from: its member's key
    std::size_t end = 0;       // for the member whose value was taken: where that value ends, once written
};

enum class WalkMode {
    check,               // nothing written, nothing noted
    write_until_repeat,  // written; a repeated key throws RepeatedKey
    note_repeats,        // nothing written; each repeated key's members noted
    write_with_repeats,  // written as the noted repeats say
};

// A key's member in an object still open: the hash of its key as read, and
// where its quote stands.
struct OpenMember {
    std::uint64_t hash;
    std::size_t key;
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
    CompactWalk(TextSource& src, WalkMode mode, std::string* out, std::vector<NotedRepeat>* repeats)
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
            src_.read_string(text_);
            if (out_) append_string(*out_, text_);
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

    NotedRepeat* repeat_at(std::size_t key) const {
        const auto it = std::lower_bound(repeats_->begin(), repeats_->end(), key,
                                         [](const NotedRepeat& r, std::size_t k) { return r.key < k; });
        return it != repeats_->end() && it->key == key ? &*it : nullptr;
    }

    void object() {
        src_.begin_object();
        put('{');
        const std::size_t mark = mode_ == WalkMode::write_until_repeat ? hashes_.size() : members_.size();
        bool first = true;
        while (src_.next_key()) {
            const std::size_t key = src_.key_offset();
            if (mode_ == WalkMode::write_until_repeat) hashes_.push_back(std::hash<std::string_view>{}(src_.key()));
            else if (mode_ == WalkMode::note_repeats) members_.push_back({std::hash<std::string_view>{}(src_.key()), key});
            const NotedRepeat* repeat = mode_ == WalkMode::write_with_repeats ? repeat_at(key) : nullptr;
            if (repeat && repeat->value == kLeftOut) {
                src_.member_value();
                // Checked by the walk that noted it; a value already written
                // at its key's first place is stepped over, not walked again.
                if (repeat->end) src_.seek(repeat->end);
                else src_.skip_value();
                continue;
            }
            if (!first) put(',');
            first = false;
            if (out_) {
                append_string(*out_, src_.key());
                out_->push_back(':');
            }
            src_.member_value();
            if (!repeat) {
                value();
                continue;
            }
            // The key's first place takes its last value, written from where
            // it stands; this member's own value is passed over.
            TextSource there = src_;
            there.seek(repeat->value);
            CompactWalk(there, mode_, out_, repeats_).value();
            repeat_at(repeat->last_key)->end =
                static_cast<std::size_t>(there.mark().at - src_.text().data());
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
        std::vector<std::size_t> keys;
        if (std::all_of(begin, end, [&](const OpenMember& m) { return raw_key(text, m.key) == first; })) {
            for (auto it = begin; it != end; ++it) keys.push_back(it->key);
            note_one_key(keys);
            return;
        }
        // Spelt differently (escapes) or keys that only share a hash.
        std::map<std::string, std::vector<std::size_t>> by_key;
        for (auto it = begin; it != end; ++it) by_key[decoded_key(text, it->key)].push_back(it->key);
        for (auto& [key, places] : by_key) {
            if (places.size() > 1) note_one_key(places);
        }
    }

    // One key's places, in the order of the text.
    void note_one_key(const std::vector<std::size_t>& places) {
        repeats_->push_back({places.front(), value_of(src_.text(), places.back()), places.back()});
        for (std::size_t i = 1; i < places.size(); ++i) repeats_->push_back({places[i], kLeftOut});
    }

    TextSource& src_;
    WalkMode mode_;
    std::string* out_;               // null when nothing is written
    std::vector<NotedRepeat>* repeats_;   // noted, or followed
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
    std::vector<NotedRepeat> repeats;
    src.restore(at);
    CompactWalk(src, WalkMode::note_repeats, nullptr, &repeats).value();
    std::sort(repeats.begin(), repeats.end(), [](const NotedRepeat& a, const NotedRepeat& b) { return a.key < b.key; });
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

void check_text(std::string_view text) {
    TextSource src(text);
    check_value(src);
    src.finish();
}

}  // namespace velquor::json

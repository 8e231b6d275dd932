/*
 * Prepares the texts of a chat for the template request in three separate steps: choosing turns,
 * breaking up control markers, and writing the JSON body. Selection is meant to run first, so its
 * byte budget counts the text as it came in, without the three bytes that defusing adds per
 * marker. The steps return new values and leave their input unchanged, and the body writer neither
 * filters nor defuses what it gets.
 */
#include "modules/ai_chat/prompt_building.hpp"

#include <algorithm>

#include "modules/ai_chat/chat_events.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_chat {
namespace {

// The role as a quoted string with quotes, backslashes and controls escaped.
std::string quoted_role(std::string_view role) {
    std::string out = "\"";
    for (const char c : role) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u{";
            if (u >= 0x10) out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
            out.push_back('}');
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) {
    // Besides saving work, this keeps text[end] below in range. With a limit of 5, "abcdé" (6
    // bytes) would be split inside the é, so `end` steps back to 4 and "abcd" remains.
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// `from` must not be empty, or the search would find the same spot forever. Replacements go to a
// separate string and are not searched again, so `to` may contain `from`.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    bool any = false;
    for (;;) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        if (!any) out.reserve(text.size() + 16);
        any = true;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    if (!any) return;
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::vector<ChatTurn> select_history_turns(const std::vector<ChatTurn>& history) {
    std::vector<ChatTurn> kept;
    std::size_t used = 0;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->role != "user" && it->role != "assistant") {
            log::warn(kLogTarget, "[ai] dropping a history turn with role {}", quoted_role(it->role));
            continue;
        }
        // Blank turns and unknown roles are skipped before the limits are tested, so they use up
        // neither the 40 places nor the byte budget.
        if (trim_unicode_space(it->text).empty()) continue;
        if (kept.size() >= kMaxHistoryTurns) break;
        if (used + it->text.size() <= kHistoryTextBudget) {
            kept.push_back(*it);
            used += it->text.size();
            continue;
        }
        // Only a newest usable turn that is over budget by itself gets cut, keeping its beginning.
        // Otherwise the first turn that does not fit ends the walk: after 10,000 bytes, a turn of
        // 15,000 stops it even if an older one of 500 would fit, so no usable turn is missing from
        // the middle.
        if (kept.empty()) kept.push_back(ChatTurn{it->role, std::string(cut_at_char_boundary(it->text, kHistoryTextBudget))});
        break;
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

std::string defuse_special_tokens(std::string_view text) {
    std::string out(text);
    // A cheap test for the common case: "think>" and "tool_" each cover the opening and the
    // closing form. A stray "tool_" without "<" passes on to the replacements, which then find
    // nothing.
    if (text.find("<|") == std::string_view::npos && text.find("think>") == std::string_view::npos &&
        text.find("tool_") == std::string_view::npos)
        return out;
    // "<|user|>" keeps its letters but no longer contains "<|". The inserted character separates
    // "<" from what follows, so a defused marker matches none of the later patterns, nor a second
    // run.
    replace_all(out, "<|", "<\u200B|");
    replace_all(out, "<think>", "<\u200Bthink>");
    replace_all(out, "</think>", "<\u200B/think>");
    replace_all(out, "<tool_", "<\u200Btool_");
    replace_all(out, "</tool_", "<\u200B/tool_");
    return out;
}

std::vector<ChatTurn> defuse_turns(const std::vector<ChatTurn>& turns) {
    std::vector<ChatTurn> out;
    out.reserve(turns.size());
    for (const ChatTurn& t : turns) out.push_back(ChatTurn{t.role, defuse_special_tokens(t.text)});
    return out;
}

std::string template_request_body(std::string_view system, const std::vector<ChatTurn>& turns,
                                  std::string_view question) {
    // The 32 bytes per turn cover the 25 of keys, quotes, braces and comma around it; the 96 cover
    // the outer frame with the system and question messages.
    std::size_t size = system.size() + question.size() + 96;
    for (const ChatTurn& t : turns) size += t.role.size() + t.text.size() + 32;
    std::string out;
    out.reserve(size + size / 16);
    const auto message = [&out](std::string_view role, std::string_view content) {
        out += "{\"role\":";
        json::append_string(out, role);
        out += ",\"content\":";
        json::append_string(out, content);
        out.push_back('}');
    };
    out += "{\"messages\":[";
    message("system", system);
    for (const ChatTurn& t : turns) {
        out.push_back(',');
        message(t.role, t.text);
    }
    out.push_back(',');
    message("user", question);
    out += "]}";
    return out;
}

}  // namespace velquor::ai_chat

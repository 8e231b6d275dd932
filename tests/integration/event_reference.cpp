/*
 * Holds one event line of the headless door against the answers file that VELQUOR_COMMAND_ANSWERS
 * names. The file is parsed on the first check into a map from event name to the payload forms
 * allowed for it, and that map serves all later checks. A payload passes when it fits one of the
 * forms. Only key names and the split between text and object count: the values under the keys are
 * not looked at.
 */
#include "event_reference.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "util/json/writer.hpp"

namespace velquor::testing {
namespace {

struct Form {
    bool text = false;
    std::set<std::string> required, optional;
};

// "{a, b?}" or "text", joined by " or ".
std::vector<Form> forms_of(const std::string& payload) {
    std::vector<Form> forms;
    // "{a, b?} or text" is cut at 7, where " or " starts, and goes on at 7 + 4 = 11. The result is
    // a form that requires a and allows b, then a text form.
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = payload.find(" or ", from);
        const std::string text = payload.substr(from, end == std::string::npos ? std::string::npos : end - from);
        Form form;
        if (text == "text") {
            form.text = true;
        } else {
            // Drops the two braces; "{}" leaves no keys, so that form fits only an empty object.
            std::stringstream keys(text.substr(1, text.size() - 2));
            for (std::string key; std::getline(keys, key, ',');) {
                key.erase(0, key.find_first_not_of(' '));
                if (key.ends_with('?')) form.optional.insert(key.substr(0, key.size() - 1));
                else form.required.insert(key);
            }
        }
        forms.push_back(std::move(form));
        if (end == std::string::npos) return forms;
        from = end + 4;
    }
}

const std::map<std::string, std::vector<Form>>& reference() {
    // Built once, on the first call. If the file can't be read the throw leaves it unbuilt, and
    // the next call tries again.
    static const std::map<std::string, std::vector<Form>> events = [] {
        std::ifstream in(VELQUOR_COMMAND_ANSWERS);
        if (!in) throw std::runtime_error("cannot read " + std::string(VELQUOR_COMMAND_ANSWERS));
        std::map<std::string, std::vector<Form>> out;
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("event ")) continue;
            // The 6 is the length of "event ". In "event tick: {a}: note" the name ends at 10 and
            // the payload runs from 12 to the next ": ". Without a second ": " the payload is the
            // rest of the line, as substr cuts the oversized length down.
            const auto name_end = line.find(": ", 6);
            const auto payload_end = line.find(": ", name_end + 2);
            out[line.substr(6, name_end - 6)] = forms_of(line.substr(name_end + 2, payload_end - name_end - 2));
        }
        return out;
    }();
    return events;
}

bool matches(const Form& form, const json::Value& payload) {
    if (form.text) return payload.is_string();
    if (!payload.is_object()) return false;
    // For the form "{a, b?}", {"a":1} fits, {"a":1,"c":2} fails on the unlisted c, and {"b":1}
    // passes the loop but fails below, as a is missing.
    std::set<std::string> seen;
    for (const auto& [key, value] : payload.as_object()) {
        if (!form.required.contains(key) && !form.optional.contains(key)) return false;
        seen.insert(key);
    }
    for (const std::string& key : form.required)
        if (!seen.contains(key)) return false;
    return true;
}

}  // namespace

std::optional<std::string> event_reference_fault(const json::Value& line) {
    const json::Value* name = line.find("event");
    const json::Value* payload = line.find("payload");
    if (!name || !name->is_string() || !payload) return "not an event line: " + json::write(line);
    const auto listed = reference().find(name->as_string());
    if (listed == reference().end())
        return "the command reference lists no event \"" + name->as_string() + "\": " + json::write(line);
    for (const Form& form : listed->second)
        if (matches(form, *payload)) return std::nullopt;
    return "the payload is none the command reference lists for \"" + name->as_string() + "\": " + json::write(line);
}

}  // namespace velquor::testing

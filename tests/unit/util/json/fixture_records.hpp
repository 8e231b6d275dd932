/*
 * Defines sample structs and, for each, a json_record function that ties JSON keys to members and
 * sets the rules for missing, null and repeated fields. The structs nest, so reading a Manifest or
 * a Details goes through the descriptions of the records inside it. Between them they cover maps,
 * lists, optionals, raw values and one field with its own read and write code.
 */
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json/record.hpp"

// Records shaped like the ones the subsystems describe: a download list read
// from text, online-test records read from values (with array forms), attempt
// records that refuse repeated fields.
namespace fixture {
namespace json = velquor::json;
using json::field;

struct Model {
    std::string id;
};
// Stands in the record's own namespace, where an unqualified call with Tag<Model> finds it through
// the template argument. The tag carries only the type, so no Model has to be made.
constexpr auto json_record(json::Tag<Model>) { return json::record("Model", field("id", &Model::id)); }

struct Asset {
    std::string url;
    std::uint64_t bytes = 0;
    std::string sha256;
    // Starts as this name and not as an empty string, so a read that leaves the member alone can
    // be told from one that clears it.
    std::string exe = "llama-server.exe";
};
constexpr auto json_record(json::Tag<Asset>) {
    return json::record("AiRuntimeAsset", field("url", &Asset::url), field("bytes", &Asset::bytes),
                        field("sha256", &Asset::sha256), field("exe", &Asset::exe).or_default());
}

struct Runtime {
    std::string build;
    // Two levels of free keys: the outer one picks an inner map, whose key picks the asset.
    std::map<std::string, std::map<std::string, Asset>> backends;
};
constexpr auto json_record(json::Tag<Runtime>) {
    return json::record("AiRuntimeManifest", field("build", &Runtime::build),
                        field("backends", &Runtime::backends).or_default());
}

struct Speech {
    std::string build;
    std::map<std::string, Asset> whisper;
    Asset face;
    Model model;
};
// Only `whisper` is given a default here. `face` and `model` are records themselves and have none.
constexpr auto json_record(json::Tag<Speech>) {
    return json::record("AiSpeechPack", field("build", &Speech::build),
                        field("whisper", &Speech::whisper).or_default(), field("face", &Speech::face),
                        field("model", &Speech::model));
}

struct Manifest {
    std::uint32_t schema = 0;
    Runtime runtime;
    std::vector<Model> models;
    std::uint64_t serial = 0;
    std::optional<Speech> speech;
};
constexpr auto json_record(json::Tag<Manifest>) {
    return json::record("AiManifest", field("schema", &Manifest::schema), field("runtime", &Manifest::runtime),
                        field("models", &Manifest::models).or_default(),
                        field("serial", &Manifest::serial).or_default(),
                        field("speech", &Manifest::speech).or_default());
}

struct Overview {
    std::string id;
    std::string test_id;
    json::Value user_id;
    bool passed = false;
    // Has room for two kinds of nothing: no value at all, and a value that is JSON null. The plain
    // `user_id` above has no separate state for a missing key.
    std::optional<json::Value> old_id;
};
// The JSON keys come from these strings, not from the member names, so `old_id` is
// ta_old_attempt_id in the text. Renaming a member leaves the format alone, while changing a
// string does not. The two string members cannot hold null, so they carry a rule for it as well as
// for a missing key.
constexpr auto json_record(json::Tag<Overview>) {
    return json::record("TestAttemptOverview", field("ta_id", &Overview::id).or_default().null_as_default(),
                        field("ta_test_id", &Overview::test_id).or_default().null_as_default(),
                        field("ta_user_id", &Overview::user_id).or_default(),
                        field("ta_passed", &Overview::passed).or_default(),
                        field("ta_old_attempt_id", &Overview::old_id).or_default().omit_when_none());
}

struct Question {
    std::string text;
};
// Opts out of the array form that the other records here leave on.
constexpr auto json_record(json::Tag<Question>) {
    return json::record("TestV2Question", field("q", &Question::text).or_default().null_as_default())
        .without_array_form();
}

struct Details {
    Overview overview;
    std::vector<Question> questions;
    // No list and an empty list are different states here, unlike `questions`, where both would be
    // an empty vector.
    std::optional<std::vector<Overview>> attempts;
    std::optional<std::string> note;
};
constexpr auto json_record(json::Tag<Details>) {
    return json::record("TestDetails", field("overview", &Details::overview).or_default(),
                        field("questions", &Details::questions).or_default(),
                        field("attempts", &Details::attempts).or_default().omit_when_none(),
                        field("note", &Details::note).or_default());
}

struct Begin {
    std::string placement_id;
    std::optional<std::string> cta_id;
    std::optional<std::string> version_hash;
    std::uint32_t given_minutes = 0;
    json::Value context;
};
// `cta_id` and `version_hash` are optional members without or_default, unlike the optionals in the
// other records, so nothing here says what a missing key does to them.
constexpr auto json_record(json::Tag<Begin>) {
    return json::record("BeginAttempt", field("placement_id", &Begin::placement_id),
                        field("cta_id", &Begin::cta_id), field("version_hash", &Begin::version_hash),
                        field("given_minutes", &Begin::given_minutes),
                        field("context", &Begin::context).or_default());
}

struct Submission {
    std::string question_id;
    std::uint64_t at_ms = 0;
    std::optional<bool> verdict;
};
constexpr auto json_record(json::Tag<Submission>) {
    return json::record("LocalCodeSubmission", field("question_id", &Submission::question_id),
                        field("at_ms", &Submission::at_ms), field("verdict", &Submission::verdict).or_default());
}

// A field with a rule of its own: an id sent as a string or as a whole number.
struct IdText {
    // Works with any source that offers these peek, read and fail calls. The result goes into
    // `out`, and each path that accepts the input sets it.
    template <class Src>
    static void read(Src& src, std::string& out) {
        // Looks at the kind of the next token before reading, since a number and a string need
        // different read calls.
        if (src.peek() == json::Token::number) {
            const json::Number n = src.read_number();
            // Only unsigned integers pass: 12 becomes \"12\", while 12.5 and -3 are refused. The
            // next line relies on fail not returning, as n.u is meaningful only for this kind.
            if (n.kind != json::Kind::u64) src.fail(json::invalid_value(json::found_f64(n.d), "an id"));
            out = std::to_string(n.u);
            return;
        }
        if (src.peek() != json::Token::string) src.fail_invalid_type("an id");
        src.read_string(out);
    }
    // Written as a string however it was sent, so an id read from 12 goes out as \"12\".
    static void write(std::string& out, const std::string& v) { json::append_string(out, v); }
    static json::Value to_value(const std::string& v) { return json::Value(v); }
};

struct Tagged {
    std::string id;
    std::int64_t delta = 0;
    double score = 0;
};
// The rule is attached to this one field. Other string members, such as the id of Model, keep the
// usual reading.
constexpr auto json_record(json::Tag<Tagged>) {
    return json::record("Tagged", field("id", &Tagged::id).with<IdText>(), field("delta", &Tagged::delta).or_default(),
                        field("score", &Tagged::score).or_default());
}

struct Loose {
    std::uint64_t a = 0;
};
// The one record here that allows a repeated key: {\"a\":1,\"a\":2} asks for 2.
constexpr auto json_record(json::Tag<Loose>) {
    return json::record("Loose", field("a", &Loose::a).or_default()).last_repeat_wins();
}

}  // namespace fixture

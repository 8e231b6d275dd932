/*
 * Checks reading minisign public keys and verifying signature files, with keys and signatures made
 * by the fixture. A signature file has four lines: untrusted comment, signature, trusted comment,
 * global signature. verify_minisign() returns the trusted comment or throws an Error whose context
 * says which check refused. Most tests split a good file into lines, change one and join them
 * again, so that a single check is put to the test.
 */
#include "crypto/minisign.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/strict_base64.hpp"
#include "fixtures/minisign_key.hpp"
#include "util/error.hpp"

namespace velquor::crypto {
namespace {

using testing::MinisignForm;
using testing::MinisignKey;
using testing::test_signing_key;

// Made once and kept, so the public key file and the signature a test takes from it belong to the
// same key.
const MinisignKey& other_signer() {
    static MinisignKey key;
    return key;
}

// A newline at the end adds no empty line, and a last line without one is kept: "a\nb\n" and
// "a\nb" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Decodes a base64 line, lets `edit` change the bytes, encodes it again.
template <typename Edit>
std::string edited_line(const std::string& line, Edit edit) {
    // value() throws if the line is not canonical base64, so only well-formed lines can be edited.
    auto raw = detail::decode_base64_strict(line).value();
    edit(raw);
    // Base64 needs 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL. The 74
    // bytes of a signature line give 100 characters and 1 for the NUL, which the resize cuts off.
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw.data(), static_cast<int>(raw.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Turns the outcome into text that can be compared; an exception of another type passes through
// and fails the test.
std::string refusal(const MinisignPublicKey& key, std::string_view message, const std::string& signature) {
    try {
        verify_minisign(key, message, signature);
    } catch (const Error& e) {
        return e.context();
    }
    return "verified";
}

const std::string kManifest = R"({"schema":1,"serial":7,"runtime":{"build":"b100"}})";

TEST(Minisign, SignaturesOfTheMinisignProgramVerifyInBothForms) {
    auto key = read_minisign_public_key(test_signing_key().public_key_file());
    for (MinisignForm form : {MinisignForm::Prehashed, MinisignForm::Legacy}) {
        std::string sig = test_signing_key().sign(kManifest, form, "timestamp:1700000000\tfile:manifest.json");
        EXPECT_EQ(verify_minisign(key, kManifest, sig), "timestamp:1700000000\tfile:manifest.json");
        // An empty message is a valid one to sign in both forms.
        EXPECT_EQ(verify_minisign(key, "", test_signing_key().sign("", form, "empty")), "empty");
    }
}

TEST(Minisign, AlgorithmTagsAreTheTwoForms) {
    auto prehashed = lines_of(test_signing_key().sign(kManifest, MinisignForm::Prehashed, "c"));
    auto legacy = lines_of(test_signing_key().sign(kManifest, MinisignForm::Legacy, "c"));
    EXPECT_EQ(detail::decode_base64_strict(prehashed[1]).value()[1], 'D');
    EXPECT_EQ(detail::decode_base64_strict(legacy[1]).value()[1], 'd');
}

TEST(Minisign, OneFlippedByteFails) {
    auto key = read_minisign_public_key(test_signing_key().public_key_file());
    for (MinisignForm form : {MinisignForm::Prehashed, MinisignForm::Legacy}) {
        std::string sig = test_signing_key().sign(kManifest, form, "c");
        std::string changed = kManifest;
        changed[10] ^= 0x01;
        EXPECT_EQ(refusal(key, changed, sig), "signature verification failed");

        auto lines = lines_of(sig);
        // Byte 40 lies past the 2 algorithm bytes and 8 id bytes, so it is part of the signature
        // itself. The global signature covers these bytes too, and the expected text shows that
        // the message signature is checked first.
        lines[1] = edited_line(lines[1], [](auto& raw) { raw[40] ^= 0x01; });
        EXPECT_EQ(refusal(key, kManifest, joined(lines)), "signature verification failed");
    }
}

TEST(Minisign, KeyIdsMustMatch) {
    auto key = read_minisign_public_key(test_signing_key().public_key_file());
    auto other = read_minisign_public_key(other_signer().public_key_file());
    std::string by_other = other_signer().sign(kManifest, MinisignForm::Prehashed, "c");
    // The ids are compared before any signature is checked, so a wrong key is reported by name and
    // not as a failed verification.
    EXPECT_EQ(refusal(key, kManifest, by_other), "the signature's key id " + other.key_id_hex() +
                                                     " is not the public key's key id " + key.key_id_hex());

    // Another key's signature relabelled with our key id still fails.
    auto lines = lines_of(by_other);
    // The id takes bytes 2 to 9; with our id there, the id check passes and the signature has to
    // fail by itself.
    lines[1] = edited_line(lines[1], [&](auto& raw) { std::copy(key.key_id.begin(), key.key_id.end(), raw.begin() + 2); });
    EXPECT_EQ(refusal(key, kManifest, joined(lines)), "signature verification failed");
}

TEST(Minisign, TrustedCommentIsCoveredByTheGlobalSignatureInBothForms) {
    auto key = read_minisign_public_key(test_signing_key().public_key_file());
    for (const MinisignForm form : {MinisignForm::Prehashed, MinisignForm::Legacy}) {
        SCOPED_TRACE(form == MinisignForm::Prehashed ? "prehashed" : "legacy");
        auto lines = lines_of(test_signing_key().sign(kManifest, form, "timestamp:1 file:manifest.json"));
        // The message and its signature stay intact, so only the global signature can notice the
        // new comment.
        lines[2] = "trusted comment: timestamp:2 file:manifest.json";
        EXPECT_EQ(refusal(key, kManifest, joined(lines)), "trusted comment verification failed");
    }
}

TEST(Minisign, MalformedSignatureFiles) {
    auto key = read_minisign_public_key(test_signing_key().public_key_file());
    auto lines = lines_of(test_signing_key().sign(kManifest, MinisignForm::Prehashed, "c"));
    // Works on a copy, so each case differs from the good file in just one line.
    auto with = [&](std::size_t index, std::string replacement) {
        auto copy = lines;
        copy[index] = std::move(replacement);
        return joined(copy);
    };
    struct Case {
        std::string signature;
        std::string text;
    };
    std::string unknown_algorithm = edited_line(lines[1], [](auto& raw) { raw[1] = 'X'; });
    std::string noncanonical = lines[1];
    noncanonical.back() = noncanonical.back() == 'A' ? 'B' : 'A';  // stray bits or a changed byte
    for (const Case& c : {
             // Cutting four characters leaves valid base64 that decodes to too few bytes, so the
             // length is named, while an added "*" or an inner space breaks the encoding itself.
             // "AAAA" is likewise valid but only 3 bytes.
             Case{"", "the signature is not in minisign form"},
             Case{lines[0] + "\n" + lines[1] + "\n", "the signature is not in minisign form"},
             Case{with(0, "comment: x"), "the signature is not in minisign form"},
             Case{with(2, "comment: x"), "the signature is not in minisign form"},
             Case{with(1, lines[1].substr(0, lines[1].size() - 4)), "the signature has the wrong length"},
             Case{with(1, lines[1] + "*"), "the signature is not valid base64"},
             Case{with(1, lines[1].substr(0, 20) + " " + lines[1].substr(20)), "the signature is not valid base64"},
             Case{with(3, "AAAA"), "the global signature has the wrong length"},
             Case{with(1, unknown_algorithm), "unsupported signature algorithm"},
             Case{joined(lines) + "extra line\n", "the signature has trailing text"},
         }) {
        EXPECT_EQ(refusal(key, kManifest, c.signature), c.text) << c.signature;
    }
    // Which check refuses this one is left open; it only must not verify.
    EXPECT_NE(refusal(key, kManifest, with(1, noncanonical)), "verified");
}

TEST(Minisign, LineEndsAndOuterSpacesAreTolerated) {
    auto key = read_minisign_public_key(test_signing_key().public_key_file());
    auto lines = lines_of(test_signing_key().sign(kManifest, MinisignForm::Legacy, "c"));
    std::string crlf;
    // Splitting at "\n" leaves a "\r" on each line; it must not reach the base64 decoder or the
    // returned comment.
    for (const auto& l : lines) crlf += l + "\r\n";
    EXPECT_EQ(verify_minisign(key, kManifest, crlf), "c");
    // Spaces around the line are dropped, unlike the space inside it that the malformed cases
    // refuse.
    lines[1] = "  " + lines[1] + " ";
    EXPECT_EQ(verify_minisign(key, kManifest, joined(lines)), "c");
}

TEST(MinisignPublicKey, ReadsTheKeyFile) {
    auto key = read_minisign_public_key(test_signing_key().public_key_file());
    auto lines = lines_of(test_signing_key().public_key_file());
    ASSERT_EQ(lines.size(), 2u);
    // minisign writes the id without leading zeros; we always show 16 digits.
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(lines[0].starts_with(prefix));
    // Compared as numbers, so an id written as 1F equals 000000000000001F.
    EXPECT_EQ(std::stoull(lines[0].substr(prefix.size()), nullptr, 16), std::stoull(key.key_id_hex(), nullptr, 16));
    EXPECT_EQ(key.key_id_hex().size(), 16u);
}

TEST(MinisignPublicKey, RefusesOtherShapes) {
    auto lines = lines_of(test_signing_key().public_key_file());
    // 'D' is valid in a signature but not in a key file, whose tag stays "Ed" for both signature
    // forms.
    std::string bad_tag = edited_line(lines[1], [](auto& raw) { raw[1] = 'D'; });
    for (const std::string& text : {
             std::string(""),
             lines[1] + "\n",                                      // key line alone
             lines[0] + "\n",                                      // comment alone
             lines[0] + "\n" + lines[1].substr(4) + "\n",          // short
             lines[0] + "\n" + lines[1] + "x\n",                   // not base64
             lines[0] + "\n" + bad_tag + "\n",                     // not "Ed"
             lines[0] + "\n" + lines[1] + "\nmore\n",              // trailing text
         }) {
        EXPECT_THROW(read_minisign_public_key(text), Error) << text;
    }
}

TEST(StrictBase64, OnlyTheCanonicalForm) {
    EXPECT_EQ(detail::decode_base64_strict("TWFu"), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
    EXPECT_EQ(detail::decode_base64_strict("TWE="), (std::vector<std::uint8_t>{'M', 'a'}));
    EXPECT_EQ(detail::decode_base64_strict("TQ=="), (std::vector<std::uint8_t>{'M'}));
    // "TWF=" and "TR==" have stray bits: F is 000101, and its last two bits belong to no byte,
    // while E in "TWE=" is 000100 and leaves them zero. R is 010001, where the last four must be
    // zero as in Q. The rest are empty, lack padding, have it in the wrong place, contain white
    // space or use the URL alphabet.
    for (const char* text : {"", "TWE", "TQ", "TWF=", "TR==", "T===", "TW=u", "TW u", " TWFu", "TWFu\n", "TW-_", "TWE=TWE="}) {
        EXPECT_FALSE(detail::decode_base64_strict(text)) << text;
    }
}

}  // namespace
}  // namespace velquor::crypto

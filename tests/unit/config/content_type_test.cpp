/*
 * Checks how an asset's content type is chosen from its path and its first bytes. One table runs
 * asset_content_type over both sources and shows which wins; the second test gives
 * sniff_content_type, which sees only bytes, inputs that come close to a signature and must yield
 * an empty text.
 */
#include "config/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velquor::config {
namespace {

// A view of the text's own storage without a copy, so the text has to outlive it. The length is
// passed on, which keeps NUL bytes inside.
std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(ContentType, SignaturesThenTheExtensionTable) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view path, head, type;
    };
    // Heads with NUL bytes carry the sv suffix, as a plain literal would end at its first NUL.
    // "\x18" is split from "ftyp" because the hex escape would otherwise take in the f.
    const Case cases[] = {
        // .svg is never sniffed
        {"a.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
        {"a.svg", "\x89PNG\r\n\x1a\n....", "image/svg+xml"},
        // signatures beat the name
        {"a.js", "\x89PNG\r\n\x1a\n....", "image/png"},
        {"lesson.mivo", "PK\x03\x04....index.html", "application/zip"},
        {"t.xlsx", "PK\x03\x04....[Content_Types].xml....xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"x.wasm", "\0asm\1\0\0\0"sv, "application/wasm"},
        {"doc", "%PDF-1.7", "application/pdf"},
        {"v", "\0\0\0\x18" "ftypmp42"sv, "video/mp4"},
        {"f.woff2", "wOF2....", "font/woff2"},
        {"i.webp", "RIFF....WEBPVP8 ", "image/webp"},
        {"s.wav", "RIFF....WAVEfmt ", "audio/wav"},
        {"p.jpg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"page", "  <!DOCTYPE html><html>", "text/html"},
        {"sitemap.xml", "<?xml version=\"1.0\"?><urlset/>", "text/xml"},
        // nothing recognised: the text after the last "."
        {"robots.txt", "User-agent: *", "text/plain"},
        {"a.css", "h1{}", "text/css"},
        {"a.less", "h1{}", "text/css"},
        {"a.mjs", "export {}", "text/javascript"},
        {"a.json", "{}", "application/json"},
        {"a.jsonld", "{}", "application/ld+json"},
        {"a.csv", "a,b", "text/csv"},
        {"a.rtf", "plain", "application/rtf"},
        {"favicon.ico", "nope", "image/vnd.microsoft.icon"},
        {"a.bin", "\x90\x6e\x8c", "application/octet-stream"},
        {"lib.d.ts", "declare var x: number;", "text/html"},
        {"a.JS", "x", "text/html"},
        {"app/course", "", "text/html"},
        {"js", "x", "text/javascript"},
        {"a.", "x", "text/html"},
    };
    // The extension is matched with its case: "a.JS" falls back to text/html, and so does
    // "lib.d.ts", where only "ts" is looked up. A path without a dot is looked up whole, so "js"
    // gives text/javascript.
    for (const auto& c : cases) EXPECT_EQ(asset_content_type(c.path, bytes(c.head)), c.type) << c.path;
}

TEST(ContentType, ShortOrPlainTextIsNotMistakenForASignature) {
    // Several heads are beginnings of real signatures, such as "PK" without its next two bytes or
    // "RIFF" without the form name; in "<htmlx>" the tag name runs on.
    for (std::string_view head : {"", "B", "BMW cars", "PK", "II", "ID", "RIFF", "\xFF", "<p>hi</p>", "<htmlx>"}) {
        EXPECT_EQ(sniff_content_type(bytes(head)), "") << head;
    }
}

}  // namespace
}  // namespace velquor::config

/*
 * Tests rewrite_page, which puts nonce placeholders into an HTML page and collects the texts of
 * its script elements. The result holds the new page, the number of nonces added for each kind and
 * the script texts in document order. Most checks compare the whole page, so a change outside the
 * inserted attribute fails as well.
 */
#include "page_rewrite.hpp"

#include <gtest/gtest.h>

#include "config/nonce_placeholders.hpp"

namespace velquor::asset_table {
namespace {

// The leading blank is part of the inserted text, as it goes straight behind the tag name.
const std::string kScript = " nonce=\"" + std::string(config::kScriptNoncePlaceholder) + "\"";
const std::string kStyle = " nonce=\"" + std::string(config::kStyleNoncePlaceholder) + "\"";

TEST(PageRewrite, PlaceholdersGoRightAfterTheTagNameOfTheRightElements) {
    struct Case {
        std::string html, expected;
    };
    const Case cases[] = {
        {R"(<script src="https://x.example/a.js"></script>)", "<script" + kScript + R"( src="https://x.example/a.js"></script>)"},
        {R"(<SCRIPT SRC="http://x.example/a.js"></SCRIPT>)", "<SCRIPT" + kScript + R"( SRC="http://x.example/a.js"></SCRIPT>)"},
        {R"(<script src='/local.js'></script>)", R"(<script src='/local.js'></script>)"},
        {R"(<script src="//x.example/a.js"></script>)", R"(<script src="//x.example/a.js"></script>)"},
        {R"(<script>var s = "<script src='https://no'>";</script>)", R"(<script>var s = "<script src='https://no'>";</script>)"},
        {R"(<style>p{}</style><style media="x">a{}</style>)", "<style" + kStyle + ">p{}</style><style" + kStyle + R"( media="x">a{}</style>)"},
        {R"(<svg><style>c{}</style></svg>)", "<svg><style" + kStyle + ">c{}</style></svg>"},
        {R"(<!-- <style>x</style> --><p title="<style>">t</p>)", R"(<!-- <style>x</style> --><p title="<style>">t</p>)"},
        {"<script\nsrc=\"https://x.example\"></script>", "<script" + kScript + "\nsrc=\"https://x.example\"></script>"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_page(c.html).text, c.expected) << c.html;
}

TEST(PageRewrite, ScriptTextsInDocumentOrder) {
    auto page = rewrite_page(
        "<!DOCTYPE html><head><script src=\"/a.js\"></script><script type=\"application/json\">{\"a\":1}</script>"
        "</head><body><template><script>in template</script></template>"
        "<script>if (a < b && c > d) { x(\"</scr\" + \"ipt>\"); }</script><!-- <script>no</script> --></body>");
    // The script with a src gives an empty text, the one inside a template counts and the one in a
    // comment does not. The closing tag in the last script is split in two, so it does not end the
    // element early.
    EXPECT_EQ(page.script_texts,
              (std::vector<std::string>{"", "{\"a\":1}", "in template", "if (a < b && c > d) { x(\"</scr\" + \"ipt>\"); }"}));
    EXPECT_EQ(page.script_nonces, 0u);
    EXPECT_EQ(page.style_nonces, 0u);
}

TEST(PageRewrite, LineEndsInScriptTextAreReadAsTheBrowserReadsThem) {
    auto page = rewrite_page("<script>a();\r\nb();\rc();</script>");
    ASSERT_EQ(page.script_texts.size(), 1u);
    // HTML parsing turns CR LF and a lone CR into LF, and a browser hashes the script text after
    // that. Hashes of the raw bytes would not match.
    EXPECT_EQ(page.script_texts[0], "a();\nb();\nc();");
    EXPECT_EQ(page.text, "<script>a();\r\nb();\rc();</script>") << "the stored bytes stay as they were";
}

TEST(PageRewrite, PageWithoutElementsAndBrokenMarkupAreKept) {
    EXPECT_TRUE(rewrite_page("").script_texts.empty());
    EXPECT_EQ(rewrite_page("").text, "");
    auto broken = rewrite_page("<div><style>x{}<p");
    // The style element is never closed and the last tag is cut off, yet the placeholder goes in
    // and the rest stays.
    EXPECT_EQ(broken.style_nonces, 1u);
    EXPECT_EQ(broken.text, "<div><style" + kStyle + ">x{}<p");
}

}  // namespace
}  // namespace velquor::asset_table

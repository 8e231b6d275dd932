/*
 * Checks which header names and values may be sent, and how a header list finds and removes
 * entries.
 */
#include "net/headers.hpp"

#include <gtest/gtest.h>

namespace velquor::net {
namespace {

TEST(HeaderProblem, RefusesControlsInValuesAndNonTokensInNames) {
    struct Case {
        std::string name;
        std::string value;
        bool allowed;
    };
    // Tab is the one control character allowed in a value, and bytes above 0x7f pass. CR or LF
    // would let a value start a header of its own.
    for (const Case& c : {
             Case{"Authorization", "Bearer abc.def", true},
             Case{"X-Tab", "a\tb", true},
             Case{"X-Empty", "", true},
             Case{"X-Utf8", "caf\xc3\xa9", true},
             Case{"X-A", "a\r\nX-Injected: 1", false},
             Case{"X-A", "a\nb", false},
             Case{"X-A", "a\rb", false},
             Case{"X-A", std::string("a\0b", 3), false},
             Case{"X-A", "a\x01", false},
             Case{"X-A", "a\x7f", false},
             Case{"", "v", false},
             Case{"Bad Name", "v", false},
             Case{"Bad:Name", "v", false},
             Case{"Bad\r\nName", "v", false},
         }) {
        // An empty optional means the header is allowed.
        EXPECT_EQ(!header_problem(c.name, c.value).has_value(), c.allowed) << c.name << ": " << c.value;
    }
}

TEST(Headers, LookupIgnoresCaseAndKeepsFirst) {
    Headers h{{"Content-Range", "bytes 0-1/2"}, {"content-range", "second"}};
    EXPECT_EQ(h.get("CONTENT-RANGE"), "bytes 0-1/2");
    // Removal takes both entries, whatever their case; otherwise "second" would still be found.
    h.remove("Content-range");
    EXPECT_FALSE(h.contains("Content-Range"));
}

}  // namespace
}  // namespace velquor::net

#include "net/reason_phrase.hpp"

#include <gtest/gtest.h>

namespace velquor::net {
namespace {

TEST(StatusText, CodeAndStandardPhrase) {
    struct Case {
        int status;
        const char* text;
    };
    for (const Case& c : {
             Case{100, "100 Continue"},
             Case{200, "200 OK"},
             Case{206, "206 Partial Content"},
             Case{302, "302 Found"},
             Case{404, "404 Not Found"},
             Case{416, "416 Range Not Satisfiable"},
             Case{418, "418 I'm a teapot"},
             Case{500, "500 Internal Server Error"},
             Case{511, "511 Network Authentication Required"},
             Case{299, "299 <unknown status code>"},
             Case{599, "599 <unknown status code>"},
             Case{99, "099 <unknown status code>"},
         }) {
        EXPECT_EQ(status_text(c.status), c.text);
    }
}

TEST(ReasonPhrase, NothingForUnassignedCodes) {
    EXPECT_FALSE(reason_phrase(306));
    EXPECT_FALSE(reason_phrase(419));
    EXPECT_FALSE(reason_phrase(0));
    EXPECT_EQ(reason_phrase(503).value(), "Service Unavailable");
}

}  // namespace
}  // namespace velquor::net

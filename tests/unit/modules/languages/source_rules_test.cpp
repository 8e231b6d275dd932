// The rules the runners apply to sources and error output.
#include <gtest/gtest.h>

#include "modules/languages/buffering_fix.hpp"
#include "modules/languages/java.hpp"
#include "modules/languages/php.hpp"

using namespace velquor::languages;

TEST(BufferingFix, PositionTable) {
    struct Case {
        const char* source;
        const char* before_fix;  // the text up to the insertion point, or null for none
    };
    const Case cases[] = {
        {"int main(void) {\n  return 0;\n}", "int main(void) {"},
        {"int main()\n{\n}", "int main()\n{"},
        // A name holding "main", a comment or a string before the real one.
        {"struct domain { int x; };\nint main(void) { return 0; }", "struct domain { int x; };\nint main(void) {"},
        {"int domain(void) { return 1; }\nint main() { return domain(); }",
         "int domain(void) { return 1; }\nint main() {"},
        {"// main() { here }\nint main() { }", "// main() { here }\nint main() {"},
        {"/* main( { */ const char* s = \"main() {\"; int main() {}",
         "/* main( { */ const char* s = \"main() {\"; int main() {"},
        // A declaration is passed over for the definition.
        {"int main(void);\nstatic void f() {}\nint main(void) /* body */ { f(); }",
         "int main(void);\nstatic void f() {}\nint main(void) /* body */ {"},
        {"int main(int argc, char** argv) { (void)argv; }", "int main(int argc, char** argv) {"},
        // No definition found: the plain rule (first "{" after "main").
        {"#define M main\nint M() { }", "#define M main\nint M() {"},
        {"void remain(); struct s { int a; };", "void remain(); struct s {"},
        {"int f() { return 0; }", nullptr},
        {"int main", nullptr},
    };
    for (const Case& c : cases) {
        const auto pos = buffering_fix_position(c.source);
        if (!c.before_fix) {
            EXPECT_FALSE(pos) << c.source;
        } else {
            ASSERT_TRUE(pos) << c.source;
            EXPECT_EQ(std::string(c.source).substr(0, *pos), c.before_fix);
        }
    }
    EXPECT_EQ(kCBufferingFix.size(), 70u);
    EXPECT_EQ(kCppBufferingFix.size(), 75u);
}

TEST(BufferingFix, IncludeTable) {
    const std::pair<const char*, bool> cases[] = {
        {"#include <iostream>\nint main() {}", true},
        {"  #  include   \"iostream\"\n", true},
        {"#include <cstdio>\n#include <bits/stdc++.h>\n", true},
        {"int x;\n\t#include<iostream>", true},
        {"#include <cstdio>\nint main() {}", false},
        {"#include <iostream.h>\n#include <istream>\n", false},
        {"// #include <iostream>\nint main() {}", false},
        {"/*\n#include <iostream>\n*/\n", false},
        {"const char* s = \"\\n#include <iostream>\";\n", false},
        {"int a; #include <iostream>\n", false},
        {"#include <iostream\n>", false},
        {"#define H <iostream>\n", false},
        {"", false},
    };
    for (const auto& [source, found] : cases)
        EXPECT_EQ(includes_any_header(source, kCppBufferingHeaders), found) << source;
}

TEST(JavaClassName, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"public class Greeter { }", "Greeter"},
        {"public  \n class\tMain{}", "Main"},
        {"public final class Other {}", "Main"},
        {"class Hidden {}", "Main"},
        {"public class My$Name {}", "My"},
        {"public class $X {} public class Y {}", "Y"},
        // Comments and literals are not code.
        {"// public class Wrong extends X\npublic class Right {}", "Right"},
        {"/* public class Wrong */ public class Right {}", "Right"},
        {"/** see {@code public class Wrong}\n */\npublic class Right {}", "Right"},
        {"class A { String s = \"public class Wrong\"; }\npublic class Right {}", "Right"},
        {"class A { String s = \"a \\\" public class Wrong\"; }\npublic class Right {}", "Right"},
        {"class A { String t = \"\"\"\n  public class Wrong \"quoted\"\n  \"\"\"; }\npublic class Right {}", "Right"},
        {"class A { char q = '\"'; char b = '\\''; }\npublic class Right { String s = \"x\"; }", "Right"},
        {"// public class Wrong", "Main"},
        // A comment between the words is white space to the compiler.
        {"public /* final */ class Right {}", "Right"},
        {"public // note\nclass Right {}", "Right"},
    };
    for (const auto& [src, want] : cases) EXPECT_EQ(java_class_name(src), want) << src;
    EXPECT_EQ(find_public_class("class Hidden {}"), std::nullopt);
}

TEST(BufferingFix, InsertedLinesKeepTheProgramsNumbering) {
    struct Case {
        const char* source;
        std::size_t pos;
        const char* rewritten;
    };
    const Case cases[] = {
        {"int main() {\n  return 0;\n}", 12, "int main() {\nFIX\n#line 1\n            \n  return 0;\n}"},
        {"#include <x>\n\nint main()\n{ return 1; }", 26, "#include <x>\n\nint main()\n{\nFIX\n#line 4\n  return 1; }"},
        {"\tint main() {}", 13, "\tint main() {\nFIX\n#line 1\n\t            }"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(buffering_fix_position(c.source), c.pos) << c.source;
        EXPECT_EQ(insert_buffering_fix(c.source, c.pos, "\nFIX\n"), c.rewritten) << c.source;
    }
}

TEST(PhpStderrFilter, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Failed loading /x/opcache.so\nPHP Warning: in Unknown on line 0\n\n  \t\n", ""},
        {"failed loading is lower case\n", "failed loading is lower case"},
        {"my own Failed loading text\nkept\n", "kept"},
        {"  indented\n\t\nlast", "  indented\nlast"},
        {"a\r\nb\r\n", "a\nb"},
        {"a\rb\n", "a\rb"},
        {"warning one\n", "warning one"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(filter_php_stderr(in), want) << in;
}

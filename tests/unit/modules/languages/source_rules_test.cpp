// The rules the runners apply to sources and error output.
#include <gtest/gtest.h>

#include "modules/languages/buffering_fix.hpp"
#include "modules/languages/java.hpp"
#include "modules/languages/php.hpp"

using namespace velquor::languages;

// Finds the point just past the opening brace of main. Comments and strings are skipped, and main
// has to be a whole word followed by a body, before the looser rule is tried.
TEST(BufferingFix, PositionTable) {
    struct Case {
        const char* source;
        const char* before_fix;  // the text up to the insertion point, or null for none
    };
    // The looser rule also takes the letters inside a longer word: in "void remain(); struct s {"
    // it finds "main" within "remain" and settles on the struct's brace. With no "main", or no
    // brace after it, there is no position.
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
            // Ends the test before *pos is read, since reading an empty optional is undefined.
            ASSERT_TRUE(pos) << c.source;
            // The position counts the bytes in front of the insertion, so a prefix of that length
            // has to end with the brace.
            EXPECT_EQ(std::string(c.source).substr(0, *pos), c.before_fix);
        }
    }
    // Pins the length of both inserted texts, so an edit that changes one has to be repeated here.
    EXPECT_EQ(kCBufferingFix.size(), 70u);
    EXPECT_EQ(kCppBufferingFix.size(), 75u);
}

// A directive counts when "#" is the first thing on its line apart from blanks, and the header
// name has to match whole: <iostream.h> and <istream> do not stand for iostream.
TEST(BufferingFix, IncludeTable) {
    // The string row holds a backslash and an n, not a line break, so its #include stays inside
    // the literal. The name must also be closed on its own line, which "<iostream\n>" is not.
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

// Java wants a public class in a file of the same name, so the source has to be read for that name
// before it is saved. The class to start can be another one, and with a package it needs the full
// name.
TEST(JavaClassName, Table) {
    struct Case {
        const char* source;
        // The name for the source file, without a package. It falls back to "Main" when there is
        // neither a public type nor a top-level class with a public static main.
        const char* file_class;
        // The name to start the program by. It differs from file_class when a package is declared
        // or when main sits in a second class: Data is the file and Runner is started.
        const char* main_class;
    };
    // Among several candidates the earlier one wins: $X before the public Y, and A before B when
    // both have a main. Blanks around the dots of a package are dropped, so "package a . b;" gives
    // a.b.Hello.
    const Case cases[] = {
        {"public class Greeter { }", "Greeter", "Greeter"},
        {"public  \n class\tMain{}", "Main", "Main"},
        {"class Hidden {}", "Main", "Main"},
        {"public class My$Name {}", "My$Name", "My$Name"},
        {"public class $X {} public class Y {}", "$X", "$X"},
        // The modifiers and annotations Java allows before a class.
        {"public final class Prog {}", "Prog", "Prog"},
        {"abstract public class Shape {}", "Shape", "Shape"},
        {"public strictfp class Calc {}", "Calc", "Calc"},
        {"@SuppressWarnings({\"unchecked\", \"x\"}) public final class Tidy {}", "Tidy", "Tidy"},
        {"@java.lang.Deprecated\npublic class Old {}", "Old", "Old"},
        {"public interface Shape {} class Square {}", "Shape", "Shape"},
        {"public enum Colour { RED; public static void main(String[] a) {} }", "Colour", "Colour"},
        // Letters beyond ASCII.
        {"public class Grüße {}", "Grüße", "Grüße"},
        {"public class Ελληνικά {}", "Ελληνικά", "Ελληνικά"},
        // A package: the class is started by its full name.
        {"package demo;\npublic class Hello {}", "Hello", "demo.Hello"},
        {"package a . b;\nimport java.util.*;\npublic class Hello {}", "Hello", "a.b.Hello"},
        // A package line javac would refuse names no folder.
        {"package ..;\npublic class Hello {}", "Hello", "Hello"},
        {"package a..b;\npublic class Hello {}", "Hello", "Hello"},
        {"package a.;\npublic class Hello {}", "Hello", "Hello"},
        {"package .a;\npublic class Hello {}", "Hello", "Hello"},
        {"package a.-;\npublic class Hello {}", "Hello", "Hello"},
        {"package;\npublic class Hello {}", "Hello", "Hello"},
        // Without a public class: the one declaring main.
        {"class Hello { public static void main(String[] args) {} }", "Hello", "Hello"},
        {"class Data { int x; }\nclass Hello { static public void main(String... a) {} }", "Hello", "Hello"},
        {"class Data { static void main(String[] a) {} }", "Main", "Main"},
        {"class Data { public void main(String[] a) {} }", "Main", "Main"},
        // main in a second, non-public class.
        {"public class Data { int x; }\nclass Runner { public static void main(String[] a) {} }", "Data", "Runner"},
        {"public class A { public static void main(String[] a) {} }\nclass B { public static void main(String[] a) {} }",
         "A", "A"},
        // Nested types and members are not top-level types.
        {"class Outer { public static class Inner { public static void main(String[] a) {} } }", "Main", "Main"},
        {"class A { void f() { Object o = A.class; } }\npublic class Right {}", "Right", "Right"},
        // Comments and literals are not code.
        {"// public class Wrong extends X\npublic class Right {}", "Right", "Right"},
        {"/* public class Wrong */ public class Right {}", "Right", "Right"},
        {"/** see {@code public class Wrong}\n */\npublic class Right {}", "Right", "Right"},
        {"class A { String s = \"public class Wrong\"; }\npublic class Right {}", "Right", "Right"},
        {"class A { String s = \"a \\\" public class Wrong\"; }\npublic class Right {}", "Right", "Right"},
        {"class A { String t = \"\"\"\n  public class Wrong \"quoted\"\n  \"\"\"; }\npublic class Right {}", "Right",
         "Right"},
        {"class A { char q = '\"'; char b = '\\''; }\npublic class Right { String s = \"x\"; }", "Right", "Right"},
        {"// public class Wrong", "Main", "Main"},
        {"class A { String s = \"public static void main(\"; }", "Main", "Main"},
        // A comment between the words is white space to the compiler.
        {"public /* final */ class Right {}", "Right", "Right"},
        {"public // note\nclass Right {}", "Right", "Right"},
    };
    for (const auto& c : cases) {
        const JavaProgram program = java_program(c.source);
        EXPECT_EQ(program.file_class, c.file_class) << c.source;
        EXPECT_EQ(program.main_class, c.main_class) << c.source;
    }
    // The dots of the package turn into folders, so demo.Hello is looked for at demo/Hello.class.
    EXPECT_EQ(java_program("package demo;\nclass Hello { public static void main(String[] a) {} }").class_file(),
              "demo/Hello.class");
}

// The inserted text takes up lines of its own, so a #line directive sets the count back to the
// line that holds the brace, and padding puts the rest of that line in its old column.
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
        // Confirms the position in the table first, as the expected text below holds for that
        // position alone.
        ASSERT_EQ(buffering_fix_position(c.source), c.pos) << c.source;
        EXPECT_EQ(insert_buffering_fix(c.source, c.pos, "\nFIX\n"), c.rewritten) << c.source;
    }
}

// Drops the loader's noise and blank lines from PHP's error output and keeps the program's own
// messages.
TEST(PhpStderrFilter, Table) {
    // "Failed loading" removes a line wherever it stands in it, but only in that case of letters.
    // "\r" goes when it ends a line and stays inside one, the indentation of a kept line is
    // untouched, and the result carries no final line break.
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

#pragma once
// Where the line that turns off output buffering goes in a C or C++ source:
// just after the "{" that opens the body of main. main is found as a name of
// its own followed by "(" (comments, strings and character literals are
// skipped); a source where that finds nothing falls back to the first "{"
// after the first "main" anywhere in the text.
//
// The lines name what <stdio.h> and <iostream> declare, and a learner's
// program need not include them: C and C++ compiles are handed
// kCBufferingDeclarations or kCppBufferingDeclarations as a forced include
// (they declare only what the setbuf line uses, compatibly with <stdio.h>,
// and pull in no header that could clash with the program's own names or
// feature macros); the std::cout line goes in only when the program
// includes <iostream>, the only header that gives std::cout.
//
// The inserted lines are followed by a #line directive, so the compiler
// reports every line of the program under its own number (and the rest of
// the "{" line under its own columns). A forced include is a file of its
// own and shifts no line.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velquor::languages {

inline constexpr std::string_view kCBufferingFix =
    "\n    setbuf(stdout, NULL); // Auto-injected: Disable output buffering\n";
inline constexpr std::string_view kCppBufferingFix =
    "\n    std::cout << std::unitbuf; // Auto-injected: Disable output buffering\n";

// stdout and setbuf as glibc (and musl) declare them, and NULL.
inline constexpr std::string_view kCBufferingDeclarations =
    "#define __need_NULL\n"
    "#include <stddef.h>\n"
    "struct _IO_FILE;\n"
    "extern struct _IO_FILE *stdout;\n"
    "extern void setbuf(struct _IO_FILE *__restrict, char *__restrict);\n";
// The same for C++: C linkage, and the noexcept glibc's own declaration carries.
inline constexpr std::string_view kCppBufferingDeclarations =
    "#define __need_NULL\n"
    "#include <stddef.h>\n"
    "extern \"C\" {\n"
    "struct _IO_FILE;\n"
    "extern struct _IO_FILE *stdout;\n"
    "#if __cplusplus >= 201103L\n"
    "extern void setbuf(struct _IO_FILE *__restrict, char *__restrict) noexcept;\n"
    "#else\n"
    "extern void setbuf(struct _IO_FILE *__restrict, char *__restrict) throw();\n"
    "#endif\n"
    "}\n";
// The headers that declare std::cout.
inline constexpr std::string_view kCppBufferingHeaders[] = {"iostream", "bits/stdc++.h"};

// Whether an #include line of the source (outside comments) names one of
// the headers, written either <name> or "name".
bool includes_any_header(std::string_view source, std::span<const std::string_view> headers);

// The byte offset just after that "{", or none.
std::optional<std::size_t> buffering_fix_position(std::string_view source);

// The source with `lines` (which begin and end with a line feed) inserted at
// `pos`, then "#line N" naming the line `pos` lies on, then the rest of that
// line indented to its own column (tabs kept, every other byte a space).
std::string insert_buffering_fix(std::string_view source, std::size_t pos, std::string_view lines);

}  // namespace velquor::languages

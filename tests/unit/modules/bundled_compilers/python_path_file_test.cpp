/*
 * Checks the line edit that switches on `import site` in a Python path file. A table of texts goes
 * through with_site_packages, and each result is compared on its text, the number of lines
 * uncommented and whether a line was appended. In these rows a line is appended only when no line,
 * once trimmed, is `import site` or `#import site`.
 */
#include "modules/bundled_compilers/python_path_file.hpp"

#include <gtest/gtest.h>

namespace {

using velquor::bundled_compilers::SitePackagesEdit;
using velquor::bundled_compilers::with_site_packages;

TEST(PythonPathFile, SitePackagesLineIsUncommentedOrAdded) {
    struct Case {
        const char* what;
        const char* text;
        const char* edited;
        unsigned uncommented;
        bool added;
    };
    // The edited text has single line feeds between lines and none at the end:
    // "python311.zip\n.\n" is two lines, and the appended third gives "python311.zip\n.\nimport
    // site".
    const Case cases[] = {
        {"as shipped, CRLF", "python311.zip\r\n.\r\n\r\n#import site\r\n", "python311.zip\n.\n\nimport site", 1, false},
        {"already on", "python311.zip\nimport site\n", "python311.zip\nimport site", 0, false},
        {"spaced comment", "  #import site  \n", "import site", 1, false},
        {"twice commented", "#import site\n#import site", "import site\nimport site", 2, false},
        {"on and commented", "import site\n#import site\n", "import site\nimport site", 1, false},
        {"missing", "python311.zip\n.\n", "python311.zip\n.\nimport site", 0, true},
        {"empty", "", "import site", 0, true},
        // Not the line itself: a space inside, or a comment after it.
        {"other comment", "# import site\nimport site # on\n", "# import site\nimport site # on\nimport site", 0, true},
        // A carriage return is dropped only before a line feed.
        {"lone carriage return", "a\r", "a\r\nimport site", 0, true},
        {"blank lines kept", "\n\nx\n", "\n\nx\nimport site", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SitePackagesEdit edit = with_site_packages(c.text);
        EXPECT_EQ(edit.text, c.edited);
        EXPECT_EQ(edit.uncommented, c.uncommented);
        EXPECT_EQ(edit.added, c.added);
    }
}

}  // namespace

#pragma once
// The embedded Python's path file ("python311._pth"): which lines it needs
// for Python to load site packages, and so pip's libraries.
//
//   SitePackagesEdit edit = with_site_packages("python311.zip\r\n.\r\n#import site\r\n");
//   // edit.text == "python311.zip\n.\nimport site", edit.uncommented == 1
//
// Lines are split at "\n" (a "\r" before it goes too) and joined with "\n",
// without a line feed at the end; a commented "#import site" is
// uncommented, and "import site" is added when no line has it.
#include <string>
#include <string_view>

namespace velquor::bundled_compilers {

struct SitePackagesEdit {
    std::string text;
    unsigned uncommented = 0;  // "#import site" lines made "import site"
    bool added = false;        // "import site" appended as a last line
};

SitePackagesEdit with_site_packages(std::string_view text);

}  // namespace velquor::bundled_compilers

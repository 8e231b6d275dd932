// ICU's common library is opened on first use (util/lazy_library.hpp): URL
// hosts, file-name characters and lower case need it, the start does not.
// ICU's headers rename each function with its version (u_charType is
// u_charType_72), so the symbol looked up is the renamed one.
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include "util/lazy_library.hpp"

namespace {
constexpr const char* kIcu = "libicuuc.so." VELQUOR_LAZY_TEXT(U_ICU_VERSION_MAJOR_NUM);
}  // namespace

extern "C" {

VELQUOR_LAZY_FORWARD(kIcu, uidna_openUTS46, 2)
VELQUOR_LAZY_FORWARD(kIcu, uidna_close, 1)
VELQUOR_LAZY_FORWARD(kIcu, uidna_nameToASCII_UTF8, 7)
VELQUOR_LAZY_FORWARD(kIcu, u_hasBinaryProperty, 2)
VELQUOR_LAZY_FORWARD(kIcu, u_charType, 1)
VELQUOR_LAZY_FORWARD(kIcu, u_strFromUTF8WithSub, 8)
VELQUOR_LAZY_FORWARD(kIcu, u_strToLower, 6)
VELQUOR_LAZY_FORWARD(kIcu, u_strToUTF8, 6)

}  // extern "C"

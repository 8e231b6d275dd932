// ICU's common library is opened on first use (util/lazy_library.hpp): URL
// hosts, file-name characters and lower case need it, the start does not.
// ICU's headers rename each function with its version (u_charType is
// u_charType_72), so the symbol looked up is the renamed one.
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include "util/lazy_library.hpp"

#define VELQUOR_ICU_TEXT(x) #x
#define VELQUOR_ICU_NAME(x) VELQUOR_ICU_TEXT(x)
#define VELQUOR_ICU(name) \
    static auto* const real = ::velquor::lazy_function<decltype(name)>(kIcu, VELQUOR_ICU_NAME(name))

namespace {
constexpr const char* kIcu = "libicuuc.so." VELQUOR_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);
}  // namespace

extern "C" {

UIDNA* uidna_openUTS46(uint32_t options, UErrorCode* status) {
    VELQUOR_ICU(uidna_openUTS46);
    return real(options, status);
}

void uidna_close(UIDNA* idna) {
    VELQUOR_ICU(uidna_close);
    real(idna);
}

int32_t uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, int32_t length, char* dest, int32_t capacity,
                               UIDNAInfo* info, UErrorCode* status) {
    VELQUOR_ICU(uidna_nameToASCII_UTF8);
    return real(idna, name, length, dest, capacity, info, status);
}

UBool u_hasBinaryProperty(UChar32 c, UProperty which) {
    VELQUOR_ICU(u_hasBinaryProperty);
    return real(c, which);
}

int8_t u_charType(UChar32 c) {
    VELQUOR_ICU(u_charType);
    return real(c);
}

UChar* u_strFromUTF8WithSub(UChar* dest, int32_t capacity, int32_t* dest_length, const char* src, int32_t src_length,
                            UChar32 substitute, int32_t* substitutions, UErrorCode* status) {
    VELQUOR_ICU(u_strFromUTF8WithSub);
    return real(dest, capacity, dest_length, src, src_length, substitute, substitutions, status);
}

int32_t u_strToLower(UChar* dest, int32_t capacity, const UChar* src, int32_t src_length, const char* locale,
                     UErrorCode* status) {
    VELQUOR_ICU(u_strToLower);
    return real(dest, capacity, src, src_length, locale, status);
}

char* u_strToUTF8(char* dest, int32_t capacity, int32_t* dest_length, const UChar* src, int32_t src_length,
                  UErrorCode* status) {
    VELQUOR_ICU(u_strToUTF8);
    return real(dest, capacity, dest_length, src, src_length, status);
}

}  // extern "C"

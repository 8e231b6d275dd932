/*
 * Pins the names cached images get: cached_image_name turns an address into a key, an extension, a
 * stem and a file name, and safe_stem_of does the character replacement for stems. Absolute URLs
 * are keyed by their normalised path, other texts by their base64.
 */
#include "modules/online_tests/object_key.hpp"

#include <gtest/gtest.h>

#include "util/base64.hpp"

namespace velquor::online_tests {
namespace {

// The file name is the stem, a dot and the extension in every row. The extension comes from the
// last path segment alone, so "a.b/c" falls back to "jpg", as does the leading dot of ".png",
// while "b./" keeps an empty one. Encoded dots still climb: "x/%2e%2E/y.tar.gz" loses "x".
TEST(CachedImageName, NamesFilesByTheUrlsPath) {
    struct Case {
        const char* url;
        std::string key, extension, safe_stem, file_name;
    } cases[] = {
        {"https://bucket.example/uploads/q7/Photo 1.PNG?sig=x", "uploads/q7/Photo%201.PNG", "PNG",
         "uploads_q7_Photo_201", "uploads_q7_Photo_201.PNG"},
        {"https://h.example/", "", "jpg", "", ".jpg"},
        {"https://h.example", "", "jpg", "", ".jpg"},
        {"https://h.example///a//b.gif", "a//b.gif", "gif", "a__b", "a__b.gif"},
        {"https://h.example/dir/.png", "dir/.png", "jpg", "dir_.png", "dir_.png.jpg"},
        {"https://h.example/dir/..", "", "jpg", "", ".jpg"},
        {"https://h.example/a/b./", "a/b./", "", "a_b", "a_b."},
        {"https://h.example/a.b/c", "a.b/c", "jpg", "a.b_c", "a.b_c.jpg"},
        {"https://h.example/x/%2e%2E/y.tar.gz", "y.tar.gz", "gz", "y.tar", "y.tar.gz"},
        {"https://h.example/a\\b.png", "a/b.png", "png", "a_b", "a_b.png"},
        {"s3://bucket/k+e=y:1.webp", "k+e=y:1.webp", "webp", "k_e_y_1", "k_e_y_1.webp"},
        {"https://h.example/ünï/文件.png", "%C3%BCn%C3%AF/%E6%96%87%E4%BB%B6.png", "png",
         "_C3_BCn_C3_AF__E6_96_87_E4_BB_B6", "_C3_BCn_C3_AF__E6_96_87_E4_BB_B6.png"},
        {"data:image/png;base64,AAAA", "image/png;base64,AAAA", "jpg", "image_png_base64_AAAA",
         "image_png_base64_AAAA.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const CachedImageName n = cached_image_name(c.url);
        EXPECT_EQ(n.key, c.key);
        EXPECT_EQ(n.extension, c.extension);
        EXPECT_EQ(n.safe_stem, c.safe_stem);
        EXPECT_EQ(n.file_name, c.file_name);
    }
}

TEST(CachedImageName, TextsThatAreNoAbsoluteUrlAreKeyedByTheirBase64) {
    for (const char* text : {"/img/a.png", "", "img.png", "not a url"}) {
        SCOPED_TRACE(text);
        const CachedImageName n = cached_image_name(text);
        EXPECT_EQ(n.key, base64_encode(std::string_view(text)));
        EXPECT_EQ(n.extension, "jpg");
        EXPECT_FALSE(is_absolute_url(text));
    }
    // Ten bytes encode to sixteen characters ending in "==", and each "=" becomes "_" in the stem.
    EXPECT_EQ(cached_image_name("/img/a.png").file_name, "L2ltZy9hLnBuZw__.jpg");
}

// A link signed anew must find the file cached under the old signature.
TEST(CachedImageName, HostQueryAndFragmentDoNotChangeTheName) {
    EXPECT_EQ(cached_image_name("https://a.example/q/1.png?X-Amz-Signature=1").file_name,
              cached_image_name("http://b.example:8080/q/1.png#f").file_name);
}

// Letters survive only when passed in raw; cached_image_name percent-encodes the path first, so
// "ü" ends up as "_C3_BC" there.
TEST(SafeStem, KeepsLettersAndNumbersOfEveryScript) {
    EXPECT_EQ(safe_stem_of("Straße_№5-Ⅻ²٣"), "Straße__5-Ⅻ²٣");  // № is a symbol; Ⅻ Nl, ² No, ٣ Nd
    EXPECT_EQ(safe_stem_of("a b%c/d\\e"), "a_b_c_d_e");
    EXPECT_EQ(safe_stem_of("😀x"), "_x");       // one "_" for a four-byte character
    EXPECT_EQ(safe_stem_of("\xff\xfe"), "__");  // broken bytes are no letters
}

}  // namespace
}  // namespace velquor::online_tests

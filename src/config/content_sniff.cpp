// File signatures: images, audio, video, fonts, archives, office documents,
// PDF, WebAssembly, HTML and XML.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "config/content_type.hpp"

namespace velquor::config {
namespace {

using namespace std::string_view_literals;

using Bytes = std::span<const std::uint8_t>;

std::string_view view(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The length test comes first, so a file too short for the magic gives false and substr never gets
// an offset past the end.
bool at(Bytes b, std::size_t offset, std::string_view magic) {
    return b.size() >= offset + magic.size() && view(b).substr(offset, magic.size()) == magic;
}

bool starts(Bytes b, std::string_view magic) { return at(b, 0, magic); }

// An office document is a ZIP whose early entry names show its kind.
std::string_view zip_kind(Bytes b) {
    // Only the first 8,192 bytes are searched, which bounds the work on large archives. A document
    // whose telling names all come later is reported as plain application/zip.
    std::string_view head = view(b).substr(0, std::min<std::size_t>(b.size(), 8192));
    if (head.find("[Content_Types].xml") != std::string_view::npos || head.find("_rels/.rels") != std::string_view::npos) {
        // A folder name counts only after one of the package markers above was found, so an
        // ordinary ZIP with a "word/" folder stays application/zip.
        if (head.find("word/") != std::string_view::npos)
            return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
        if (head.find("xl/") != std::string_view::npos)
            return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
        if (head.find("ppt/") != std::string_view::npos)
            return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    }
    // A ZIP local header is 30 bytes long and the entry name follows it. When the first entry is
    // "mimetype", stored uncompressed and without an extra field, its content comes straight after
    // the name, so both match as one text.
    if (at(b, 30, "mimetypeapplication/vnd.oasis.opendocument.text")) return "application/vnd.oasis.opendocument.text";
    if (at(b, 30, "mimetypeapplication/vnd.oasis.opendocument.spreadsheet"))
        return "application/vnd.oasis.opendocument.spreadsheet";
    if (at(b, 30, "mimetypeapplication/epub+zip")) return "application/epub+zip";
    return "application/zip";
}

// Needs at least 12 bytes, which the caller checks. A brand not listed here falls back to
// video/mp4.
std::string_view iso_media_kind(Bytes b) {
    // "....ftyp" then the major brand.
    std::string_view brand = view(b).substr(8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heif";
    if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
    if (brand == "qt  ") return "video/quicktime";
    if (brand.starts_with("3gp")) return "video/3gpp";
    return "video/mp4";
}

// HTML and XML: after leading white space (and a UTF-8 byte order mark).
std::string_view markup_kind(Bytes b) {
    std::string_view s = view(b).substr(0, std::min<std::size_t>(b.size(), 512));
    // The mark has to go before the white space loop, which would otherwise stop at its first
    // byte.
    if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' ||
                          s.front() == '\f'))
        s.remove_prefix(1);
    // Tags are passed in lower case, since only the file's letters are folded. The byte after the
    // tag must end the name: "<HTML>" matches "<html" because ">" follows, while "<header>" does
    // not match "<head". The size test keeps that extra byte in range.
    auto starts_ci = [&](std::string_view tag) {
        if (s.size() < tag.size() + 1) return false;
        for (std::size_t i = 0; i < tag.size(); ++i) {
            // The cast matters because tolower is undefined for negative values, which bytes from
            // 0x80 up can be as plain char.
            if (std::tolower(static_cast<unsigned char>(s[i])) != tag[i]) return false;
        }
        char next = s[tag.size()];
        return next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r';
    };
    if (s.starts_with("<?xml")) return "text/xml";
    for (std::string_view tag : {"<!doctype html"sv, "<html"sv, "<head"sv, "<body"sv}) {
        if (starts_ci(tag)) return "text/html";
    }
    return {};
}

}  // namespace

// Tests run in order and the first match wins. RIFF files are told apart by the four letters at
// offset 8, and a RIFF file of another form falls through to the end.
std::string_view sniff_content_type(Bytes b) {
    // images
    if (starts(b, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts(b, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts(b, "GIF87a") || starts(b, "GIF89a")) return "image/gif";
    if (starts(b, "RIFF") && at(b, 8, "WEBP")) return "image/webp";
    // "BM" alone is too short to trust, so the reserved bytes and a least size are checked too.
    // The sv suffix keeps the NUL bytes in the magic; without it the text would end at the first
    // NUL, become empty and match everything.
    if (starts(b, "BM") && at(b, 6, "\0\0\0\0"sv) && b.size() >= 26) return "image/bmp";
    // Bytes 4 and 5 hold the image count, so a header that lists no images is not taken for an
    // icon.
    if (starts(b, "\0\0\1\0"sv) && b.size() >= 22 && (b[4] | b[5]) != 0) return "image/vnd.microsoft.icon";
    if (starts(b, "II*\0"sv) || starts(b, "MM\0*"sv)) return "image/tiff";
    if (starts(b, "8BPS")) return "image/vnd.adobe.photoshop";
    // Here and for "ftyp" the first four bytes are a box length that varies, so the match starts
    // at offset 4.
    if (at(b, 4, "jP  ")) return "image/jp2";
    // audio
    if (starts(b, "ID3")) return "audio/mpeg";
    if (b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xFB || b[1] == 0xF3 || b[1] == 0xF2)) return "audio/mpeg";
    if (starts(b, "RIFF") && at(b, 8, "WAVE")) return "audio/wav";
    if (starts(b, "OggS")) return "audio/ogg";
    if (starts(b, "fLaC")) return "audio/flac";
    if (starts(b, "MThd")) return "audio/midi";
    if (starts(b, "FORM") && at(b, 8, "AIFF")) return "audio/aiff";
    if (b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xF1 || b[1] == 0xF9)) return "audio/aac";
    // video
    if (at(b, 4, "ftyp") && b.size() >= 12) return iso_media_kind(b);
    // This signature is common to Matroska files in general, so those are reported as WebM as
    // well.
    if (starts(b, "\x1A\x45\xDF\xA3")) return "video/webm";
    if (starts(b, "RIFF") && at(b, 8, "AVI ")) return "video/x-msvideo";
    if (starts(b, "FLV")) return "video/x-flv";
    // fonts
    if (starts(b, "wOFF")) return "font/woff";
    if (starts(b, "wOF2")) return "font/woff2";
    if (starts(b, "\0\1\0\0\0"sv)) return "font/ttf";
    if (starts(b, "OTTO")) return "font/otf";
    if (starts(b, "ttcf")) return "font/collection";
    // archives and documents
    if (starts(b, "PK\x03\x04")) return zip_kind(b);
    // An empty archive begins with its end record and has no entry names for zip_kind to look at.
    if (starts(b, "PK\x05\x06")) return "application/zip";
    if (starts(b, "\x1F\x8B")) return "application/gzip";
    if (starts(b, "BZh")) return "application/x-bzip2";
    // The literal is split because a hex escape takes every hex digit after it, and "7" would be
    // read as part of it. The "ELF" test below is split for its "E".
    if (starts(b, "\xFD" "7zXZ")) return "application/x-xz";
    if (starts(b, "7z\xBC\xAF\x27\x1C")) return "application/x-7z-compressed";
    if (starts(b, "Rar!\x1A\x07")) return "application/vnd.rar";
    if (starts(b, "\x28\xB5\x2F\xFD")) return "application/zstd";
    if (at(b, 257, "ustar")) return "application/x-tar";
    if (starts(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "application/x-ole-storage";
    if (starts(b, "%PDF-")) return "application/pdf";
    if (starts(b, "{\\rtf")) return "application/rtf";
    if (starts(b, "%!PS")) return "application/postscript";
    if (starts(b, "\0asm"sv)) return "application/wasm";
    if (starts(b, "\x7F" "ELF")) return "application/x-executable";
    // Text formats come last. An empty result tells asset_content_type to go by the extension
    // instead.
    return markup_kind(b);
}

}  // namespace velquor::config

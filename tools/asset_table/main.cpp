// Build-time tool: turns a front-end folder into the embedded asset table.
//
//   velquor_asset_table --front-end DIR --icon FILE.ico --function NS::name --out-dir OUT
//
// Writes OUT/blob.bin (stored assets, keys, hash texts, icon) and
// OUT/table.cpp (the arrays and the function returning the table).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "built_table.hpp"
#include "table_source.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"

namespace {

struct Options {
    std::filesystem::path front_end, icon, out_dir;
    std::string function;
};

// Takes the arguments strictly in pairs of option and value; a repeated option keeps its last
// value.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Checked before the option's name, so an unknown word at the very end is reported as
        // lacking a value.
        if (i + 1 >= argc) throw velquor::Error("missing value after " + std::string(arg));
        std::string value = argv[++i];
        if (arg == "--front-end") o.front_end = value;
        else if (arg == "--icon") o.icon = value;
        else if (arg == "--function") o.function = value;
        else if (arg == "--out-dir") o.out_dir = value;
        else throw velquor::Error("unknown option " + std::string(arg));
    }
    // An option given with an empty value counts as missing too.
    if (o.front_end.empty() || o.icon.empty() || o.function.empty() || o.out_dir.empty()) {
        throw velquor::Error("usage: velquor_asset_table --front-end DIR --icon FILE --function NAME --out-dir OUT");
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        auto options = parse(argc, argv);
        // Runs before the output folder is touched, so a failed build leaves earlier output as it
        // was.
        auto table = velquor::asset_table::build_table(options.front_end, options.icon);
        std::filesystem::create_directories(options.out_dir);
        auto blob_file = options.out_dir / "blob.bin";
        velquor::write_file_atomic(blob_file, std::span<const std::uint8_t>(table.blob));
        // The blob is written first, then the source, which is made with the blob's path just as
        // --out-dir gave it.
        velquor::write_file_atomic(options.out_dir / "table.cpp",
                                   velquor::asset_table::table_source(table, options.function, blob_file));
        // The stored figure is the whole blob, with keys, hash texts and icon. Script hashes are
        // counted per script file, so equal files count twice.
        std::printf("asset table: %zu files, %llu bytes -> %zu stored; %zu pages, %zu script hashes; "
                    "%zu script and %zu style nonce placeholders\n",
                    table.assets.size(), static_cast<unsigned long long>(table.source_bytes), table.blob.size(),
                    table.pages.size(), table.script_hash_refs.size(), table.script_nonces, table.style_nonces);
        return 0;
    } catch (const std::exception& e) {
        // The exception itself is passed on, not just e.what(), since an Error can wrap another
        // one, as those from packing a file do.
        std::fprintf(stderr, "velquor_asset_table: %s\n", velquor::describe(std::current_exception()).c_str());
        return 1;
    }
}

#pragma once
// A test app whose toolchain sources point at a loopback HTTPS origin, with
// helpers to serve fixture toolchain archives and read the events sent.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "crypto/digest.hpp"
#include "fixtures/archive_builder.hpp"
#include "fixtures/http_origin.hpp"
#include "fixtures/test_app.hpp"
#include "fixtures/test_tls.hpp"
#include "fixtures/toolchains.hpp"
#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "modules/bundled_compilers/toolchain_sources.hpp"
#include "util/json/reader.hpp"

namespace velquor::testing {

struct SentEvent {
    std::string name;
    json::Value payload;
};

class InstallRig {
public:
    TestApp t;
    HttpOrigin origin{HttpOrigin::Scheme::Https};
    std::shared_ptr<bundled_compilers::ToolchainSources> sources;

    InstallRig() {
        auto s = bundled_compilers::built_in_toolchain_sources();
        for (auto& b : s.bases) b = "127.0.0.1:" + std::to_string(origin.port());
        s.pip_bootstrap_url = origin.url("/get-pip.py");
        s.ca_file = test_tls().ca_certificate;
        s.sha256.clear();
        s.pip_bootstrap_sha256.clear();
        sources = std::make_shared<bundled_compilers::ToolchainSources>(std::move(s));
        t.app.manage(sources);
    }

    const std::filesystem::path& data() const { return t.app.data_dir(); }
    std::filesystem::path work() const { return t.dir.path() / "fixture-archives"; }

    // The row's path on the origin.
    std::string path_of(const bundled_compilers::CompilerDownloadInfo& row) const {
        const std::string prefix = "https://127.0.0.1:" + std::to_string(origin.port());
        return row.url.substr(prefix.size());
    }
    bundled_compilers::CompilerDownloadInfo row(code::Language l) const {
        return bundled_compilers::get_download_info(platform::current_platform(), l, *sources);
    }

    // Builds the archive for the language's row from items, serves it (with
    // ranges) and sets the row's digest. Answers the archive's bytes.
    std::string serve(code::Language l, const std::vector<ArchiveItem>& items, bool ranges = true) {
        const auto r = row(l);
        std::filesystem::create_directories(work());
        const std::filesystem::path file = work() / (r.name + "." + std::string(archive_extension(r.archive_type)));
        const ArchiveFormat format = r.archive_type == bundled_compilers::ArchiveType::TarXz   ? ArchiveFormat::TarXz
                                     : r.archive_type == bundled_compilers::ArchiveType::TarGz ? ArchiveFormat::TarGz
                                                                                               : ArchiveFormat::Zip;
        write_test_archive(file, format, items);
        const std::string bytes = read_file(file);
        Route route = Route::ok(bytes);
        if (ranges) route.ranges();
        origin.route(path_of(r), std::move(route));
        sources->sha256[r.row_key] = crypto::sha256_hex(bytes);
        return bytes;
    }

    // The fixture's wrapper scripts for a word, under "<top>/bin/".
    static std::vector<ArchiveItem> toolchain_items(const std::string& word, const std::string& top) {
        std::vector<ArchiveItem> items{ArchiveItem::folder(top + "/"), ArchiveItem::folder(top + "/bin/")};
        for (auto& [name, text] : fixture_toolchain_files(word))
            items.push_back(ArchiveItem::file(top + "/bin/" + name, text, 0755));
        return items;
    }

    // Later calls of events(), records() and messages() see only what is sent from now on.
    void mark() { seen_ = t.sink->events().size(); }

    std::vector<SentEvent> events() const {
        std::vector<SentEvent> out;
        const auto all = t.sink->events();
        for (std::size_t i = seen_; i < all.size(); ++i) out.push_back({all[i].first, json::parse(all[i].second)});
        return out;
    }
    // "stage progress message" of the records on the underscore name.
    std::vector<std::string> records() const {
        std::vector<std::string> out;
        for (const SentEvent& e : events()) {
            if (e.name != "compiler_download_progress" || !e.payload.is_object()) continue;
            const json::Object& o = e.payload.as_object();
            out.push_back(o.find("stage")->as_string() + " " + std::to_string(o.find("progress")->as_u64()) + " " +
                          o.find("message")->as_string());
        }
        return out;
    }
    // The plain status lines.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const SentEvent& e : events())
            if (e.name == "compiler-download-progress" && e.payload.is_string()) out.push_back(e.payload.as_string());
        return out;
    }

    // Runs the installation through a store of its own; the error's text, or "".
    std::string install(code::Language l) {
        bundled_compilers::BundledCompilers store(t.app);
        try {
            t.runtime.block_on(store.download_compiler(l));
        } catch (const Error& e) {
            return e.context();
        }
        return "";
    }

private:
    std::size_t seen_ = 0;
};

}  // namespace velquor::testing

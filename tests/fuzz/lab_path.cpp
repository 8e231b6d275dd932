// The lab file server's request paths: any bytes as the URI of a `mivolab`
// request, against two installed labs (one whose index names unsafe paths).
// A GET answers 200, 400 or 404 and nothing else; a 200 body is exactly the
// file that the decoded path names, reached only under a safe path; HEAD
// answers as GET without a body; other methods get 405; no header value
// holds a line break; a path the server calls safe stays inside any folder.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/digest.hpp"
#include "fixtures/credential_store_memory.hpp"
#include "fuzz/fuzz_check.hpp"
#include "ipc/uri_scheme.hpp"
#include "modules/offline_labs/lab_file_server.hpp"
#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/lab_names.hpp"
#include "modules/offline_labs/offline_labs.hpp"
#include "util/utf8.hpp"

namespace {

using namespace velquor;
using namespace velquor::offline_labs;
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // path within the lab -> content

struct Lab {
    std::int64_t id;
    std::string entry;
    Files files;
};

// Lab 13's index names paths the download never lets in; the server must
// refuse them all, also as the entry page.
const Lab kLabs[] = {
    {12,
     "index.html",
     {{"index.html", "<main>"},
      {"a.js", "alert(1)"},
      {"docs/index.html", "docs"},
      {"dir/sub/deep.txt", "deep"},
      {"my file.txt", "spaced"},
      {"%zz.txt", "literal"},
      {"q?.txt", "question"},
      {"h#.txt", "hash"},
      {"STYLE.CSS", "b{}"},
      {"\xc3\xa9t\xc3\xa9.txt", "summer"}}},
    {13, "../x", {{"../x", "secret-1"}, {"a//b", "secret-2"}, {"./c", "secret-3"}, {"ok/", "secret-4"}, {"ok.txt", "fine"}}},
};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void install(OfflineLabs& labs, const Lab& lab) {
    const fs::path staging = labs.root() / (std::to_string(lab.id) + ".staging-fuzz");
    folders::create_folders(staging);
    LabIndex index{lab.id, "Lab", lab.entry, "2024-05-01", "2024-05-02", {}};
    for (const auto& [path, content] : lab.files) {
        const std::string blob = lab_blob_name(path);
        folders::write_file_synced(staging / blob, seal_lab_blob(labs, lab_file_aad(lab.id, path), bytes_of(content)));
        index.files[path] = StoredFile{blob, content.size(), crypto::md5_hex(content), std::nullopt, std::nullopt};
    }
    install_lab(labs, staging, std::move(index));
}

struct Fixture {
    fs::path dir;
    std::shared_ptr<OfflineLabs> labs;

    Fixture() {
        std::string templ = (fs::temp_directory_path() / "velquor-fuzz-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        dir = templ;
        labs = init_offline_labs(dir, LabsOptions{std::make_shared<velquor::testing::MemoryCredentialStore>()});
        for (const Lab& lab : kLabs) install(*labs, lab);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// What the path names, worked out on its own: "%XX" decoded, leading slashes
// dropped, the lab's id in decimal up to the next slash, then the file (the
// entry when there is none, "index.html" added after a final slash).
struct Expected {
    int status;
    std::string body;
};

std::string decoded(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(path.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(path[i]);
        }
    }
    return out;
}

Expected expected(std::string_view path) {
    const std::string text = decoded(path);
    if (!is_valid_utf8(text)) return {400, {}};
    std::string_view rest(text);
    rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    const std::size_t slash = rest.find('/');
    const std::optional<std::int64_t> id = parse_decimal_i64(rest.substr(0, slash));
    for (const Lab& lab : kLabs) {
        if (!id || *id != lab.id) continue;
        std::string file = slash == std::string_view::npos ? lab.entry : std::string(rest.substr(slash + 1));
        if (file.empty()) file = lab.entry;
        if (file.back() == '/') file += "index.html";
        if (lab.id == 13 && file != "ok.txt") return {404, {}};
        const auto found = lab.files.find(file);
        if (found == lab.files.end()) return {404, {}};
        return {200, found->second};
    }
    return {404, {}};
}

std::string body_of(const ipc::SchemeResponse& r) { return {r.body.begin(), r.body.end()}; }

// A path called safe, joined to a folder, names something inside it.
void check_safe_path_stays_inside(std::string_view path) {
    if (!is_safe_lab_path(path)) return;
    const fs::path joined = (fs::path("/root/lab") / fs::path(std::string(path))).lexically_normal();
    const fs::path within = joined.lexically_relative("/root/lab");
    FUZZ_CHECK(!within.empty() && *within.begin() != ".." && *within.begin() != ".",
               "a safe path leaves its folder: " + std::string(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OfflineLabs& labs = *fixture().labs;
    const std::string uri(reinterpret_cast<const char*>(data), size);
    const std::string path = ipc::scheme_request_path(uri);

    const ipc::SchemeResponse get = serve_lab_file(labs, "GET", path);
    const Expected want = expected(path);
    FUZZ_CHECK(get.status == want.status,
               "status " + std::to_string(get.status) + ", expected " + std::to_string(want.status) + " for " + path);
    FUZZ_CHECK(body_of(get) == want.body, "the body is not the file the path names: " + path);
    for (const auto& [name, value] : get.headers) {
        FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos, "a header value holds a line break: " + name);
    }

    const ipc::SchemeResponse head = serve_lab_file(labs, "HEAD", path);
    FUZZ_CHECK(head.status == get.status && head.headers == get.headers && head.body.empty(),
               "HEAD answers otherwise than GET: " + path);
    FUZZ_CHECK(serve_lab_file(labs, "POST", path).status == 405, "a POST is not refused: " + path);

    // The decoded path as a whole and its file part after the lab's id.
    const std::string text = decoded(path);
    check_safe_path_stays_inside(text);
    if (const std::size_t slash = text.find('/', text.find_first_not_of('/')); slash != std::string::npos)
        check_safe_path_stays_inside(std::string_view(text).substr(slash + 1));
    return 0;
}

// The lab file server behind the `mivolab` scheme.
#include "modules/offline_labs/lab_file_server.hpp"

#include <string>

#include "modules/offline_keys/sealed_file_read.hpp"
#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/lab_names.hpp"
#include "modules/offline_labs/lab_texts.hpp"
#include "net/content_coding.hpp"
#include "net/headers.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/percent_decode.hpp"
#include "util/utf8.hpp"

namespace velquor::offline_labs {
namespace {

// A stored file decodes to at most this much; more is taken as damage.
constexpr std::size_t kMaxDecodedBytes = 512ull * 1024 * 1024;

// file_part is a view into the text given to split_target, so that text must outlive the Target;
// serve_lab_file keeps it in a local.
struct Target {
    std::int64_t lab_id;
    std::string_view file_part;
};

// "/12/js/a.js" gives 12 and "js/a.js"; "/12" and "/12/" both give 12 and an empty part. Only the
// slashes in front of the id are dropped, a doubled one after it stays in the file part.
std::optional<Target> split_target(std::string_view decoded) {
    while (!decoded.empty() && decoded.front() == '/') decoded.remove_prefix(1);
    const std::size_t slash = decoded.find('/');
    const std::string_view id_text = decoded.substr(0, slash);
    const std::string_view file_part =
        slash == std::string_view::npos ? std::string_view() : decoded.substr(slash + 1);
    const std::optional<std::int64_t> id = parse_decimal_i64(id_text);
    // Ids start at 1: zero, a negative number or text that is no number ends as a 404.
    if (!id || *id < 1) return std::nullopt;
    return Target{*id, file_part};
}

// An empty part gives the index's entry file and "docs/" gives "docs/index.html". Nothing is
// looked up here, so the result may name a file the lab does not have. The early return also keeps
// back() off an empty string.
std::string chosen_file_path(const LabIndex& index, std::string_view file_part) {
    if (file_part.empty()) return index.entry;
    std::string path(file_part);
    if (path.back() == '/') path += "index.html";
    return path;
}

}  // namespace

ipc::SchemeResponse status_response(int status) {
    return ipc::SchemeResponse{status, {{"Cache-Control", "no-store"}}, {}};
}

ipc::SchemeResponse serve_lab_file(OfflineLabs& labs, std::string_view method, std::string_view path) {
    const bool head = method == "HEAD";
    if (!head && method != "GET") return status_response(405);

    // Decoded once and before the split, so an encoded slash separates like a plain one and the
    // later path check sees the final text.
    const std::string decoded = percent_decode(path);
    if (!is_valid_utf8(decoded)) return status_response(400);

    const std::optional<Target> target = split_target(decoded);
    if (!target) return status_response(404);

    // Null stands for an index that is missing or does not open as well as for a lab that is not
    // installed; all give 404.
    const std::shared_ptr<const LabIndex> index = load_lab_index(labs, target->lab_id);
    if (!index) return status_response(404);

    const std::string file_path = chosen_file_path(*index, target->file_part);
    if (!is_safe_lab_path(file_path)) return status_response(404);
    // The requested path is only a key into the index. The name opened on disk is the blob
    // recorded there, so a file that is not listed is not served even if it lies in the folder.
    const auto entry = index->files.find(file_path);
    if (entry == index->files.end()) return status_response(404);
    const StoredFile& stored = entry->second;

    // Read and decrypted in the buffer that becomes the body.
    offline_keys::SealedParts sealed;
    // A nonzero result, a blob that could not be read, is answered with 404; a thrown Error is
    // logged and answered with 500.
    try {
        if (read_lab_file(labs, lab_folder(labs.root(), target->lab_id) / stored.blob,
                          lab_file_aad(target->lab_id, file_path), sealed) != 0) {
            return status_response(404);
        }
    } catch (const Error& e) {
        log::warn(texts::kLogTarget, "[offline labs] lab {} {}: {}", target->lab_id, file_path, e.context());
        return status_response(500);
    }

    // The web view does not undo a content coding on an answer of a custom
    // scheme: what was stored coded is decoded here and sent plain. A coding
    // it could not read anyway is sent as stored.
    bool coded = stored.content_encoding.has_value();
    if (coded && net::is_known_content_coding(*stored.content_encoding)) {
        try {
            const std::vector<std::uint8_t> plain =
                net::decode_content(*stored.content_encoding, sealed.text, kMaxDecodedBytes);
            sealed.text.assign(plain.begin(), plain.end());
        } catch (const Error& e) {
            log::warn(texts::kLogTarget, "[offline labs] lab {} {}: {}", target->lab_id, file_path, e.context());
            return status_response(500);
        }
        // Without this the decoded bytes would go out under the Content-Encoding they no longer
        // have.
        coded = false;
    }

    // The type known for the extension wins over the one recorded at download. With "nosniff"
    // below, the browser is told to keep to what is chosen here, so a wrong type can stop a script
    // or style sheet from loading.
    std::string media_type;
    if (auto known = lab_mime_type(file_path)) {
        media_type = *known;
    } else if (stored.content_type) {
        media_type = *stored.content_type;
    } else {
        media_type = "application/octet-stream";
    }

    ipc::SchemeResponse response{200, {}, {}};
    response.headers.reserve(4);
    response.headers.emplace_back("Content-Type", std::move(media_type));
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (coded) response.headers.emplace_back("Content-Encoding", *stored.content_encoding);
    // The type and coding may come from the download's response headers, so they are checked
    // before they go out again; one bad header turns the whole answer into a 500.
    for (const auto& [name, value] : response.headers) {
        if (net::header_problem(name, value)) return status_response(500);
    }
    // HEAD goes through reading, opening and decoding like GET, so both give the same status and
    // headers; only the body is left out.
    if (!head) response.body = std::move(sealed.text);
    return response;
}

}  // namespace velquor::offline_labs

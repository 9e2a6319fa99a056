#pragma once
// Uploads: bytes written to a remote file through a framed call, the old file replaced only
// once the new one is complete (and, when asked, only while it is still what the caller saw).
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "protocol/records.hpp"
#include "util/result.hpp"

namespace vc {

struct FileUpload {
    // Writes `bytes` to `remote_path` through a remote `cat` into a temporary file that replaces
    // the old one only when complete (replace_file_command in ssh/remote_file). With
    // `expected_sha256` (64 lower-case hex digits) the old file is replaced only while its
    // SHA-256 is still that; otherwise it stays and the call fails with kFileChangedError. With
    // kCreateOnly in its place, nothing that stands at the path is replaced (same error).
    // A refusal is `failure_phrase` followed by its reason, in the words of the action that
    // wrote (a save from the editor is no upload to the user).
    static boost::asio::awaitable<Result<void>> upload_file(
        ServerConfig server, std::string remote_path, std::string bytes,
        std::optional<std::string> expected_sha256 = std::nullopt,
        std::string failure_phrase = "Upload failed: ");
};

}  // namespace vc

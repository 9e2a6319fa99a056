#pragma once
// File commands. Each body runs as a detached coroutine on the runtime.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "protocol/records.hpp"
#include "util/result.hpp"

namespace vc::commands {

// One entry of a remote `ls -la` listing.
struct FileEntryItem {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::string permissions;
    std::string owner;
    std::string modified;
    // False when the name's bytes are not UTF-8: `name` and `path` then hold a decoded form,
    // which may be the name of another file, so nothing may act on that path.
    bool name_is_utf8 = true;

    // {"name":...,"path":...,"is_dir":...,"size":...,"permissions":...,"owner":...,"modified":...}
    // and "name_is_utf8":false for such a name.
    void serialize(std::string& out) const;
    bool operator==(const FileEntryItem&) const = default;
};

// read_file_content hands out at most this much, so the editor never holds a cut copy.
inline constexpr std::size_t kReadLimit = 2097152;

// The entries of `ls -la --quoting-style=c`; `directory` is the text the entries' paths are
// joined to ("~" for the home directory).
std::vector<FileEntryItem> parse_directory_listing(std::string_view output,
                                                   std::string_view directory);
// The entries of what list_directory_command printed: the ls form, or the portable one (stat's
// fields with the names' bytes in hexadecimal). Nothing when the portable form is garbled.
std::optional<std::vector<FileEntryItem>> parse_listing_output(std::string_view output,
                                                               std::string_view directory);
// "/" + name for the root, else the directory without trailing "/" + "/" + name.
std::string join_entry_path(std::string_view directory, std::string_view name);

// The remote listing command; an empty or blank `dir_path` lists the home directory.
std::string list_directory_command(std::string_view dir_path);
// The remote command of a file_action, or its error text.
Result<std::string> file_action_command(std::string_view action, std::string_view path,
                                        const std::optional<std::string>& dest);
// The remote command of read_file_content: the first kReadLimit + 1 bytes, in Base64.
std::string read_file_command(std::string_view file_path);
// The file's text as read (at most kReadLimit + 1 bytes), or the refusal of a file that is
// larger than the limit or not UTF-8 text.
Result<std::string> checked_file_text(std::string bytes);

boost::asio::awaitable<Answer> list_directory(const AppState& state, std::string server_id,
                                              std::string dir_path);
boost::asio::awaitable<Answer> read_file_content(const AppState& state, std::string server_id,
                                                 std::string file_path);
// The description of a failed listing as a user reads it: what cd or ls said, without the
// shell's lead-in and the builtin's name.
std::string listing_failure(std::string_view stderr_text);

// With `expected_sha256` (the SHA-256 of the text as it was opened) the file is replaced only
// if it still holds that text; otherwise the answer is kFileChangedError and nothing changes.
boost::asio::awaitable<Answer> save_file_content(
    const AppState& state, std::string server_id, std::string file_path, std::string content,
    std::optional<std::string> expected_sha256 = std::nullopt);
// Without `replace`, a file (or link, or anything) that stands at `remote_path` when the upload
// arrives is left as it is and the answer is kFileExistsError: the user was not asked about it.
boost::asio::awaitable<Answer> upload_file_content(const AppState& state, std::string server_id,
                                                   std::string remote_path, std::string base64_data,
                                                   bool replace = true);
boost::asio::awaitable<Answer> file_action(const AppState& state, std::string server_id,
                                           std::string action, std::string path,
                                           std::optional<std::string> dest);

}  // namespace vc::commands

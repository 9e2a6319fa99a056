#pragma once
// Naming remote files exactly, and replacing one without ever leaving it half written.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vc {

// `path` as one word of a remote POSIX shell command that names exactly that file for every
// program, run from the remote user's home directory (where remote commands start):
//   "~" and "~/..."   the home directory and names in it (the listing of the home directory
//                     names its entries so), the rest quoted;
//   other relative    "./" in front, so that no program reads the name as an option, "-" as
//                     standard input, "host:name" as a remote archive, or looks it up in CDPATH;
//   absolute, ""      quoted as they are.
std::string remote_path_word(std::string_view path);

// The remote command that writes `size` bytes from its standard input to `path`, replacing the
// file only once all of them arrived: they go to a temporary file in the file's own directory,
// which gets the old file's mode (and owner and group as far as allowed) and is renamed over
// it. Through a symbolic link, the file the link points to is replaced and the link stays. A
// file that exists but is not a regular file (a device, a pipe) is written in place. On every
// failure the old file is left as it was, the temporary file is removed, the rest of the input
// is read to its end (so the sender never sees a broken pipe in place of the reason) and the
// reason is on standard error.
//
// With `expected_sha256`, the file (through a link, its target) is compared with that hash right
// before the rename, in the same remote script: when it no longer matches, or is gone, the
// script leaves it as it is and ends with kFileChangedStatus. The mode is read with `stat -c`
// (GNU and BusyBox alike), and only where that is missing with `chmod --reference`.
std::string replace_file_command(std::string_view path, std::size_t size,
                                 const std::optional<std::string>& expected_sha256 = std::nullopt);

// In place of a hash: the file must not exist at all (not even as a link), checked when the
// new file is put in place; one that stands there is left as it is, with kFileChangedStatus.
inline constexpr std::string_view kCreateOnly = "absent";

// The exit status of that script when the file changed since its hash was taken.
inline constexpr int kFileChangedStatus = 3;
// The answer of a save that found the file changed on the server since it was opened.
inline constexpr std::string_view kFileChangedError =
    "File changed on the server since it was opened.";
inline constexpr std::string_view kBadExpectedHashError =
    "Invalid file hash: expected 64 lower-case hexadecimal digits.";

// The answer of an upload in kCreateOnly mode that found a file of that name.
inline constexpr std::string_view kFileExistsError = "A file of that name already exists.";

// What replace_file_command takes as `expected_sha256`: a SHA-256 or kCreateOnly.
bool is_expected_file_state(std::string_view text);

// True for 64 lower-case hexadecimal digits (a SHA-256 as sha256sum prints it).
bool is_sha256_hex(std::string_view text);

}  // namespace vc

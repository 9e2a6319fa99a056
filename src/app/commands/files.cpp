#include "app/commands/files.hpp"

#include <algorithm>
#include <utility>

#include "app/commands/columns.hpp"
#include "app/commands/find_server.hpp"
#include "app/commands/remote.hpp"
#include "collector/text.hpp"
#include "protocol/json_writer.hpp"
#include "ssh/exec.hpp"
#include "ssh/quote.hpp"
#include "ssh/remote_file.hpp"
#include "util/base64.hpp"
#include "util/unicode_space.hpp"
#include "util/utf8.hpp"

namespace vc::commands {
namespace {

constexpr std::string_view kListingTimeStyle = "--time-style=+%Y-%m-%d %H:%M:%S";
constexpr std::string_view kHomeDirectory = "~";
constexpr std::string_view kArchiveSuffix = ".tar.gz";
// The portable listing: stat's fields in ls's order, its time with fraction and zone, and the
// name last ("./name"), all bytes in hexadecimal after this line.
constexpr std::string_view kStatListingHeader = "stat-listing";
constexpr std::string_view kStatFormat = "%A %h %U %G %s %y %n";
constexpr std::string_view kNoListingTools =
    "ls lacks --time-style and --quoting-style, and find, stat or od is missing";

bool is_blank(std::string_view s) {
    return trim_unicode_space(s).empty();
}

// Sets the remote shell variable `var` to what `program` (dirname or basename) prints for the
// path, as one word. The "x" keeps a name's trailing newlines, which $(...) would drop.
std::string remote_assign(std::string_view var, std::string_view program, std::string_view path) {
    const std::string v(var);
    return v + "=$(" + std::string(program) + " -- " + remote_path_word(path) + "; echo x) && " +
           v + "=${" + v + "%??} && ";
}

// unzip reads its archive name as a pattern when it holds "*", "?" or "[" (a "\" taking the
// next character literally), and then extracts every archive of the directory that matches.
bool unzip_reads_as_pattern(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\') {
            ++i;
        } else if (name[i] == '*' || name[i] == '?' || name[i] == '[') {
            return true;
        }
    }
    return false;
}

// The archive name for unzip, meaning only that one file. As a pattern, unzip opens the
// directory part literally and matches the last component against its entries: there each
// special character in brackets of its own, and "\" doubled, matches just itself.
std::string unzip_operand(std::string_view path) {
    if (!unzip_reads_as_pattern(path)) return remote_path_word(path);
    const auto slash = path.rfind('/');
    const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    std::string pattern(path.substr(0, base));
    for (const char c : path.substr(base)) {
        if (c == '*' || c == '?' || c == '[') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else if (c == '\\') {
            pattern += "\\\\";
        } else {
            pattern += c;
        }
    }
    return remote_path_word(pattern);
}

std::string with_dest(std::string_view program, std::string_view path, std::string_view dest) {
    return std::string(program) + " -- " + remote_path_word(path) + " " + remote_path_word(dest);
}

// One name as `ls --quoting-style=c` prints it: in double quotes with C escapes (octal for
// bytes that are not printable). The bytes and the rest of the text after the closing quote,
// or nothing when the text does not hold one such name.
std::optional<std::pair<std::string, std::string_view>> read_c_quoted(std::string_view text) {
    if (!text.starts_with('"')) return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') return std::pair{std::move(out), text.substr(i + 1)};
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        const char e = text[i];
        if (e >= '0' && e <= '7') {
            unsigned value = 0;
            std::size_t digits = 0;
            for (; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits) {
                value = value * 8 + static_cast<unsigned>(text[i++] - '0');
            }
            --i;
            if (value > 0xFF) return std::nullopt;
            out += static_cast<char>(value);
            continue;
        }
        switch (e) {
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'v':
                out += '\v';
                break;
            case '\\':
            case '"':
            case '\'':
            case '?':
                out += e;
                break;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string listing_failure(std::string_view stderr_text) {
    // What cd says names the directory and the reason; the builtin's name adds nothing.
    std::string text = without_shell_prefixes(stderr_text);
    if (text.starts_with("cd: ")) text.erase(0, 4);
    return text;
}

void FileEntryItem::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("name");
    json::write_string(out, name);
    o.key("path");
    json::write_string(out, path);
    o.key("is_dir");
    json::write_bool(out, is_dir);
    o.key("size");
    json::write_u64(out, size);
    o.key("permissions");
    json::write_string(out, permissions);
    o.key("owner");
    json::write_string(out, owner);
    o.key("modified");
    json::write_string(out, modified);
    if (!name_is_utf8) {
        o.key("name_is_utf8");
        json::write_bool(out, false);
    }
    o.end();
}

std::string join_entry_path(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (out != "/") {
        while (!out.empty() && out.back() == '/') out.pop_back();
    } else {
        out.clear();
    }
    out.push_back('/');
    out.append(name);
    return out;
}

static void name_entry(FileEntryItem& e, std::string_view name, std::string_view directory) {
    // A name that is not UTF-8 cannot travel in the answer as it is. Its decoded form may well
    // be the name of another file (a valid twin holding U+FFFD), so the entry says so and the
    // page acts on it no further.
    e.name_is_utf8 = utf8::is_valid(name);
    e.name = utf8::decode_lossy(name);
    e.path = join_entry_path(directory, e.name);
}

std::vector<FileEntryItem> parse_directory_listing(std::string_view output,
                                                   std::string_view directory) {
    std::vector<FileEntryItem> entries;
    for (const std::string_view line : split_lines(output)) {
        // The name is the first quoted text; a link's target follows it after " -> ". Before
        // it: mode, links, owner, group, size (a device's "major, minor" instead), date, time.
        // The "total" line has no name.
        const auto quote = line.find('"');
        if (quote == std::string_view::npos) continue;
        const auto columns = split_columns(line.substr(0, quote));
        if (columns.size() < 7) continue;
        auto name = read_c_quoted(line.substr(quote));
        if (!name) continue;
        if (name->first == "." || name->first == "..") continue;
        FileEntryItem e;
        name_entry(e, name->first, directory);
        e.permissions = std::string(columns[0]);
        e.is_dir = columns[0].starts_with('d');
        e.owner = std::string(columns[2]);
        e.size = columns.size() == 7 ? collector::parse_u64(columns[4]).value_or(0) : 0;
        e.modified = std::string(columns[columns.size() - 2]) + " " +
                     std::string(columns[columns.size() - 1]);
        entries.push_back(std::move(e));
    }
    return entries;
}

static std::optional<std::string> bytes_of_hex_dump(std::string_view dump) {
    std::string out;
    out.reserve(dump.size() / 3);
    int high = -1;
    for (const char c : dump) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            if (high >= 0) return std::nullopt;
            continue;
        } else {
            return std::nullopt;
        }
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return out;
}

static std::vector<FileEntryItem> parse_stat_listing(std::string_view records,
                                                     std::string_view directory) {
    // Each record is the fields, " ./", the name and a newline. A name holds no "/" and the
    // fields no newline, so a record's name ends at the last newline before the next " ./":
    // names with newlines (or anything else but "/") come out whole.
    std::vector<FileEntryItem> entries;
    std::size_t pos = 0;
    while (pos < records.size()) {
        const auto mark = records.find(" ./", pos);
        if (mark == std::string_view::npos) break;
        const std::size_t start = mark + 3;
        const auto next = records.find(" ./", start);
        std::size_t end =
            next == std::string_view::npos ? records.rfind('\n') : records.rfind('\n', next);
        if (end == std::string_view::npos || end < start) end = records.size();
        const std::string_view fields = records.substr(pos, mark - pos);
        const std::string_view name = records.substr(start, end - start);
        pos = end + 1;
        const auto columns = split_columns(fields);
        if (columns.size() != 8 || fields.find('\n') != std::string_view::npos) continue;
        FileEntryItem e;
        name_entry(e, name, directory);
        e.permissions = std::string(columns[0]);
        e.is_dir = columns[0].starts_with('d');
        e.owner = std::string(columns[2]);
        e.size = collector::parse_u64(columns[4]).value_or(0);
        e.modified = std::string(columns[5]) + " " + std::string(columns[6].substr(0, 8));
        entries.push_back(std::move(e));
    }
    // In the order ls gives (find gives the directory's own).
    std::sort(entries.begin(), entries.end(),
              [](const FileEntryItem& a, const FileEntryItem& b) { return a.name < b.name; });
    return entries;
}

std::optional<std::vector<FileEntryItem>> parse_listing_output(std::string_view output,
                                                               std::string_view directory) {
    // The header is a line of its own; a line that ls prints always holds a quoted name.
    const std::string header = std::string(kStatListingHeader) + "\n";
    std::size_t at = output.starts_with(header) ? 0 : output.find("\n" + header);
    if (at == std::string_view::npos) return parse_directory_listing(output, directory);
    if (at > 0) ++at;
    auto records = bytes_of_hex_dump(output.substr(at + header.size()));
    if (!records) return std::nullopt;
    return parse_stat_listing(*records, directory);
}

std::string list_directory_command(std::string_view dir_path) {
    // `command` passes by any alias or function named ls, so colour never reaches the parser.
    const std::string cd = is_blank(dir_path) ? "cd" : "cd -- " + remote_path_word(dir_path);
    const std::string options = shell_quote(kListingTimeStyle) + " --quoting-style=c";
    // An ls without these GNU options (BusyBox's) has no form that names every file exactly:
    // there stat gives the same fields, and od carries the names' bytes as they are. The status
    // is find's (POSIX sh has no pipefail), so an unreadable directory still fails.
    return cd + " && if command ls -d " + options + " / >/dev/null 2>&1; then command ls -la " +
           options +
           "; elif command -v find >/dev/null && command -v stat >/dev/null && "
           "command -v od >/dev/null; then echo " +
           std::string(kStatListingHeader) +
           "; { s=$( { { find . -mindepth 1 -maxdepth 1 -exec stat -c " + shell_quote(kStatFormat) +
           " {} +; echo $? >&3; } | od -An -v -tx1 >&4; } 3>&1 ); } 4>&1; [ \"$s\" = 0 ]; else "
           "echo " +
           shell_quote(kNoListingTools) + " >&2; false; fi";
}

Result<std::string> file_action_command(std::string_view action, std::string_view path,
                                        const std::optional<std::string>& dest) {
    if (action == "mkdir") return "mkdir -p -- " + remote_path_word(path);
    if (action == "touch") return "touch -- " + remote_path_word(path);
    if (action == "delete") {
        // rm -f is quiet about a name that is not there: a delete that found nothing says so.
        const std::string word = remote_path_word(path);
        return "if [ -e " + word + " ] || [ -L " + word + " ]; then rm -rf -- " + word +
               "; else printf '%s: No such file or directory\\n' " + word + " >&2; false; fi";
    }
    if (action == "rename" || action == "move") {
        if (!dest) return make_error("Destination path required for move");
        return with_dest("mv", path, *dest);
    }
    if (action == "copy") {
        if (!dest) return make_error("Destination path required for copy");
        return with_dest("cp -r", path, *dest);
    }
    if (action == "archive") {
        const std::string archive = dest ? *dest : std::string(path) + std::string(kArchiveSuffix);
        // Made from within the parent directory, so the archive holds the last component only.
        return remote_assign("d", "dirname", path) + remote_assign("b", "basename", path) +
               "tar -czf " + remote_path_word(archive) + " -C \"$d\" -- \"$b\"";
    }
    if (action == "extract") {
        if (path.ends_with(".zip")) {
            return remote_assign("d", "dirname", path) + "unzip -o " + unzip_operand(path) +
                   " -d \"$d\"";
        }
        return remote_assign("d", "dirname", path) + "tar -xzf " + remote_path_word(path) +
               " -C \"$d\"";
    }
    return make_error("Unsupported file action: " + std::string(action));
}

std::string read_file_command(std::string_view file_path) {
    // Base64 on the way, so the bytes are checked as they are and not after the lossy decoding
    // of the output (a file holding U+FFFD is valid text). The exit status is head's, or
    // base64's when head succeeded; POSIX sh has no pipefail, so head reports its own through
    // descriptor 3. Only a regular file is read: head would wait on a pipe for ever, and a
    // device or a socket has no text to edit.
    const std::string word = remote_path_word(file_path);
    std::string command = "if";
    for (const auto& [test, kind] :
         {std::pair{"-p", "a named pipe (FIFO)"}, std::pair{"-S", "a socket"},
          std::pair{"-c", "a device"}, std::pair{"-b", "a device"}}) {
        command += " [ " + std::string(test) + " " + word + " ]; then echo '" + kind +
                   ", not a regular file' >&2; false; elif";
    }
    command.resize(command.size() - 4);  // the last "elif"
    return command + "else { h=$( { { head -c " + std::to_string(kReadLimit + 1) + " -- " + word +
           "; echo $? >&3; } | base64 >&4; } 3>&1 ); b=$?; } 4>&1; [ \"$h\" = 0 ] && (exit $b); fi";
}

Result<std::string> checked_file_text(std::string bytes) {
    if (bytes.size() > kReadLimit) {
        return make_error("Failed to read file: larger than 2 MiB (2097152 bytes)");
    }
    if (!utf8::is_valid(bytes)) return make_error("Failed to read file: not UTF-8 text");
    return bytes;
}

boost::asio::awaitable<Answer> list_directory(const AppState& state, std::string server_id,
                                              std::string dir_path) {
    if (auto ok = check_no_nul(dir_path, "Path"); !ok) co_return std::move(ok).error();
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto run = co_await read_remote(std::move(*server), list_directory_command(dir_path),
                                    RemoteOutput::Verbatim);
    if (!run) co_return std::move(run).error();
    const std::string_view directory = is_blank(dir_path) ? kHomeDirectory : dir_path;
    auto entries = parse_listing_output(run->stdout, directory);
    // ls lists what it can and reports the rest with a status of 1: only a run that listed
    // nothing at all (cd or ls refused the directory) is a failure.
    // The portable form prints its header before find has listed anything.
    const bool portable = run->stdout.find(kStatListingHeader) != std::string::npos;
    const bool nothing = is_blank(run->stdout) || (portable && entries && entries->empty());
    if (run->exit_code != 0 && nothing) {
        co_return make_error("Failed to list directory: " + listing_failure(run->stderr));
    }
    if (!entries) co_return make_error("Failed to list directory: the server's answer is garbled");
    co_return answer_value(*entries);
}

boost::asio::awaitable<Answer> read_file_content(const AppState& state, std::string server_id,
                                                 std::string file_path) {
    if (auto ok = check_no_nul(file_path, "Path"); !ok) co_return std::move(ok).error();
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto run = co_await run_checked(std::move(*server), read_file_command(file_path),
                                    "Failed to read file: ", OnSshFailure::AsExitCode,
                                    RemoteOutput::Verbatim);
    if (!run) co_return std::move(run).error();
    std::string encoded = std::move(run->stdout);
    std::erase(encoded, '\n');
    auto bytes = base64::decode_strict(encoded);
    if (!bytes) co_return make_error("Failed to read file: the server's answer is not Base64");
    auto text = checked_file_text(std::move(*bytes));
    if (!text) co_return std::move(text).error();
    co_return answer_value(*text);
}

boost::asio::awaitable<Answer> save_file_content(const AppState& state, std::string server_id,
                                                 std::string file_path, std::string content,
                                                 std::optional<std::string> expected_sha256) {
    if (auto ok = check_no_nul(file_path, "Path"); !ok) co_return std::move(ok).error();
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto up = co_await SshExecutor::upload_file(std::move(*server), std::move(file_path),
                                                std::move(content), std::move(expected_sha256),
                                                "Save failed: ");
    if (!up) co_return std::move(up).error();
    co_return answer_value("File saved successfully.");
}

boost::asio::awaitable<Answer> upload_file_content(const AppState& state, std::string server_id,
                                                   std::string remote_path, std::string base64_data,
                                                   bool replace) {
    if (auto ok = check_no_nul(remote_path, "Path"); !ok) co_return std::move(ok).error();
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto bytes = base64::decode_strict(base64_data);
    if (!bytes) {
        co_return make_error("Invalid base64 upload payload: " + bytes.error().message);
    }
    std::optional<std::string> expected;
    if (!replace) expected = std::string(kCreateOnly);
    auto up = co_await SshExecutor::upload_file(std::move(*server), std::move(remote_path),
                                                std::move(*bytes), std::move(expected));
    if (!up && !replace && up.error().message == kFileChangedError) {
        co_return make_error(std::string(kFileExistsError));
    }
    if (!up) co_return std::move(up).error();
    co_return answer_value("File uploaded successfully.");
}

boost::asio::awaitable<Answer> file_action(const AppState& state, std::string server_id,
                                           std::string action, std::string path,
                                           std::optional<std::string> dest) {
    if (auto ok = check_no_nul(path, "Path"); !ok) co_return std::move(ok).error();
    if (dest) {
        if (auto ok = check_no_nul(*dest, "Destination path"); !ok) co_return std::move(ok).error();
    }
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto command = file_action_command(action, path, dest);
    if (!command) co_return std::move(command).error();
    auto run =
        co_await run_checked(std::move(*server), std::move(*command), "File operation failed: ");
    if (!run) co_return std::move(run).error();
    co_return answer_value("Operation completed successfully.");
}

}  // namespace vc::commands

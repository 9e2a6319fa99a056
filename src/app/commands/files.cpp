#include "app/commands/files.hpp"

#include <utility>

#include "app/commands/columns.hpp"
#include "app/commands/find_server.hpp"
#include "app/commands/remote.hpp"
#include "collector/text.hpp"
#include "protocol/json_writer.hpp"
#include "ssh/exec.hpp"
#include "ssh/quote.hpp"
#include "util/base64.hpp"
#include "util/unicode_space.hpp"

namespace vc::commands {
namespace {

constexpr std::string_view kListingTimeStyle = "--time-style=+%Y-%m-%d %H:%M:%S";
constexpr std::string_view kHomeDirectory = "~";
constexpr std::string_view kArchiveSuffix = ".tar.gz";
// A few bytes past the limit tell an over-long file from one of exactly the limit, even when
// the cut splits a character.
constexpr std::size_t kReadAhead = 4;
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

bool is_blank(std::string_view s) {
    return trim_unicode_space(s).empty();
}

// One quoted word for an operand of a program that has no "--" of its own or treats some
// names specially: a relative name beginning with "-" would be read as an option, and to tar
// a name with a colon before its first "/" is an archive on another host. Both are written as
// "./name", which names the same file.
std::string operand(std::string_view path) {
    bool relative_name_at_risk = false;
    if (!path.empty() && path.front() != '/') {
        const auto colon = path.find(':');
        relative_name_at_risk =
            path.front() == '-' || (colon != std::string_view::npos && colon < path.find('/'));
    }
    if (!relative_name_at_risk) return shell_quote(path);
    return shell_quote("./" + std::string(path));
}

// The directory part and the last component of `path`, as the remote shell computes them.
std::string remote_dirname(std::string_view path) {
    return "\"$(dirname -- " + operand(path) + ")\"";
}
std::string remote_basename(std::string_view path) {
    return "\"$(basename -- " + operand(path) + ")\"";
}

std::string with_dest(std::string_view program, std::string_view path, std::string_view dest) {
    return std::string(program) + " -- " + shell_quote(path) + " " + shell_quote(dest);
}

}  // namespace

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

std::vector<FileEntryItem> parse_directory_listing(std::string_view output,
                                                   std::string_view directory) {
    std::vector<FileEntryItem> entries;
    const auto lines = split_lines(output);
    for (std::size_t i = 1; i < lines.size(); ++i) {  // the first line is the "total" line
        const auto columns = split_columns(lines[i]);
        if (columns.size() < 8) continue;
        std::string name = join_columns(columns, 7);
        if (name == "." || name == "..") continue;
        FileEntryItem e;
        e.path = join_entry_path(directory, name);
        e.name = std::move(name);
        e.permissions = std::string(columns[0]);
        e.is_dir = columns[0].starts_with('d');
        e.owner = std::string(columns[2]);
        e.size = collector::parse_u64(columns[4]).value_or(0);
        e.modified = std::string(columns[5]) + " " + std::string(columns[6]);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string list_directory_command(std::string_view dir_path) {
    const std::string cd = is_blank(dir_path) ? "cd" : "cd -- " + operand(dir_path);
    return cd + " 2>/dev/null && ls -la " + shell_quote(kListingTimeStyle) + " 2>/dev/null";
}

Result<std::string> file_action_command(std::string_view action, std::string_view path,
                                        const std::optional<std::string>& dest) {
    if (action == "mkdir") return "mkdir -p -- " + shell_quote(path);
    if (action == "touch") return "touch -- " + shell_quote(path);
    if (action == "delete") return "rm -rf -- " + shell_quote(path);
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
        return "tar -czf " + operand(archive) + " -C " + remote_dirname(path) + " -- " +
               remote_basename(path);
    }
    if (action == "extract") {
        if (path.ends_with(".zip")) {
            return "unzip -o " + operand(path) + " -d " + remote_dirname(path);
        }
        return "tar -xzf " + operand(path) + " -C " + remote_dirname(path);
    }
    return make_error("Unsupported file action: " + std::string(action));
}

Result<std::string> checked_file_text(std::string text) {
    // Without a replacement character the text is the file's bytes as they are. A single one
    // at the very end may stand for a character the read cut in two.
    std::string_view whole = text;
    const bool cut_at_end = whole.ends_with(kReplacementChar);
    if (cut_at_end) whole.remove_suffix(kReplacementChar.size());
    if (whole.find(kReplacementChar) != std::string_view::npos) {
        return make_error("Failed to read file: not UTF-8 text");
    }
    if (whole.size() > kReadLimit) {
        return make_error("Failed to read file: larger than 2 MiB (2097152 bytes)");
    }
    if (cut_at_end) return make_error("Failed to read file: not UTF-8 text");
    return text;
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
    co_return answer_value(parse_directory_listing(run->stdout, directory));
}

boost::asio::awaitable<Answer> read_file_content(const AppState& state, std::string server_id,
                                                 std::string file_path) {
    if (auto ok = check_no_nul(file_path, "Path"); !ok) co_return std::move(ok).error();
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    const std::string command = "head -c " + std::to_string(kReadLimit + kReadAhead) + " -- " +
                                shell_quote(file_path) + " 2>/dev/null";
    auto run = co_await run_checked(std::move(*server), command,
                                    "Failed to read file: ", OnSshFailure::AsExitCode,
                                    RemoteOutput::Verbatim);
    if (!run) co_return std::move(run).error();
    auto text = checked_file_text(std::move(run->stdout));
    if (!text) co_return std::move(text).error();
    co_return answer_value(*text);
}

boost::asio::awaitable<Answer> save_file_content(const AppState& state, std::string server_id,
                                                 std::string file_path, std::string content) {
    if (auto ok = check_no_nul(file_path, "Path"); !ok) co_return std::move(ok).error();
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto up = co_await SshExecutor::upload_file(std::move(*server), std::move(file_path),
                                                std::move(content));
    if (!up) co_return std::move(up).error();
    co_return answer_value("File saved successfully.");
}

boost::asio::awaitable<Answer> upload_file_content(const AppState& state, std::string server_id,
                                                   std::string remote_path,
                                                   std::string base64_data) {
    if (auto ok = check_no_nul(remote_path, "Path"); !ok) co_return std::move(ok).error();
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto bytes = base64::decode_strict(base64_data);
    if (!bytes) {
        co_return make_error("Invalid base64 upload payload: " + bytes.error().message);
    }
    auto up = co_await SshExecutor::upload_file(std::move(*server), std::move(remote_path),
                                                std::move(*bytes));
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

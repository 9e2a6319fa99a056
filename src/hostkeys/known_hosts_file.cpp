/*
 * Keeps host key lines in a known_hosts file by reading it whole, changing the list of lines and
 * replacing the file. Adding and removing both filter out the lines of one host pattern first, so
 * they must build that pattern the same way, through host_pattern. One mutex covers each read
 * together with the write that follows, so two calls on the same object cannot lose each other's
 * change. Readers that open the path meanwhile see either the old file or the new one.
 */
#include "hostkeys/known_hosts_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "ssh/askpass.hpp"

namespace vc {

namespace {

// Folds A to Z alone and so does not depend on the locale.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string first_field(std::string_view line) {
    const auto b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const auto e = line.find_first_of(" \t", b);
    // When the field runs to the end of the line, e is npos and serves as the length, which substr
    // cuts to what is there.
    return std::string(line.substr(b, e == std::string_view::npos ? e : e - b));
}

// A missing file gives an empty list, so the first add needs no special case.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Every line but those naming exactly `pattern` (as the only host of the line).
std::vector<std::string> without(const std::vector<std::string>& lines, const std::string& pattern) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        // Just the line's side is lowered, so the pattern must come from host_pattern. A line for
        // "a,b" has that whole text as its first field and is kept when "a" is removed.
        if (lower_ascii(first_field(line)) != pattern) kept.push_back(line);
    }
    return kept;
}

// The temporary file sits beside the target, so the rename stays within one file system and swaps
// the file in a single step.
Result<void> write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    std::error_code ec;
    // The error is not looked at here: if the directory is still missing, the open below fails and
    // reports it.
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::string temp = path.string() + ".tmp-" + random_uuid_v4();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return make_error("Failed to write known hosts file", std::strerror(errno));
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupting signal just means trying again.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The text is copied before close and unlink, which may change errno.
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return make_error("Failed to write known hosts file", why);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so the new name does not come to stand for contents
    // that never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return make_error("Failed to write known hosts file", why);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return make_error("Failed to write known hosts file", why);
    }
    return {};
}

}  // namespace

// The host is lowered, so spellings that differ in case share one line: "Example.org" with port
// 2222 gives "[example.org]:2222".
std::string KnownHostsFile::host_pattern(std::string_view host, std::uint16_t port) {
    const std::string h = lower_ascii(host);
    if (port == 22) return h;
    return "[" + h + "]:" + std::to_string(port);
}

bool KnownHostsFile::is_plain_host(std::string_view host) {
    if (host.empty()) return false;
    for (unsigned char c : host) {
        // The colon and percent sign let IPv6 addresses with a zone through, such as
        // "fe80::1%eth0".
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_' || c == ':' || c == '%';
        if (!ok) return false;
    }
    return true;
}

Result<void> KnownHostsFile::add(std::string_view host, std::uint16_t port,
                                 std::string_view key_type, std::string_view key_base64) const {
    if (!is_plain_host(host)) return make_error("Invalid SSH host.");
    const std::string pattern = host_pattern(host, port);
    std::lock_guard lock(mutex_);
    auto lines = without(read_lines(path_), pattern);
    // The new line goes to the end, wherever the old one stood.
    lines.push_back(pattern + " " + std::string(key_type) + " " + std::string(key_base64));
    return write_lines(path_, lines);
}

Result<void> KnownHostsFile::remove(std::string_view host, std::uint16_t port) const {
    const std::string pattern = host_pattern(host, port);
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return {};
    const auto lines = read_lines(path_);
    const auto kept = without(lines, pattern);
    // Equal counts mean no line matched, so the file is left unwritten.
    if (kept.size() == lines.size()) return {};
    return write_lines(path_, kept);
}

bool KnownHostsFile::contains(std::string_view host, std::uint16_t port, std::string_view key_type,
                              std::string_view key_base64) const {
    const std::string wanted = host_pattern(host, port) + " " + std::string(key_type) + " " +
                               std::string(key_base64);
    std::lock_guard lock(mutex_);
    for (const auto& line : read_lines(path_)) {
        // Compares the whole line in the form add writes, so a line with a trailing comment does
        // not count as a match.
        if (line == wanted) return true;
    }
    return false;
}

}  // namespace vc

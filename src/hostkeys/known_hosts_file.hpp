#pragma once
// The console's own known-hosts file, in OpenSSH's format, which every ssh the console starts
// reads next to the user's ~/.ssh/known_hosts. The trust step writes a host's key line here
// and removing a known host takes it out again; ssh itself never writes to it.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vc {

class KnownHostsFile {
public:
    explicit KnownHostsFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // How OpenSSH names a host in known_hosts: "host" for port 22, "[host]:port" otherwise.
    static std::string host_pattern(std::string_view host, std::uint16_t port);
    // A host text that stands only for itself in a known_hosts line: no wildcard, negation,
    // list separator, marker or white space, which would make one trusted key count for other
    // hosts too.
    static bool is_plain_host(std::string_view host);

    // Puts "{pattern} {key_type} {key_base64}" in the file in place of any line of that host
    // and port. The file is written whole to a temporary file (0600) that replaces it.
    // Errors: "Invalid SSH host." for a host that is not plain, "Failed to write known hosts
    // file" (with the cause) when the file cannot be written.
    Result<void> add(std::string_view host, std::uint16_t port, std::string_view key_type,
                     std::string_view key_base64) const;
    // Drops every line of that host and port; a missing file or line is no error.
    Result<void> remove(std::string_view host, std::uint16_t port) const;
    // Whether the file holds exactly this key for that host and port.
    bool contains(std::string_view host, std::uint16_t port, std::string_view key_type,
                  std::string_view key_base64) const;

private:
    std::filesystem::path path_;
    mutable std::mutex mutex_;
};

}  // namespace vc

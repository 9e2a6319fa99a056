#pragma once
// Hands a password or passphrase to one `ssh` child without writing it anywhere.
//
// A prepared askpass is a private 0700 directory (under $XDG_RUNTIME_DIR, else the temp
// directory) holding `vc_askpass_{uuid}.sh` and a Unix socket. The script holds no secret: it
// execs the helper vc-askpass, which connects to the socket and says which kind of secret the
// prompt asks for; this process checks the peer's uid and answers with that secret. ssh may
// ask more than once (prompt retries), so the socket keeps answering until the AskpassScript
// is destroyed, which removes the script, the socket and the directory and wipes the secrets.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "secrets/secret_string.hpp"

namespace vc {

namespace detail {
struct AskpassState;
}

// What one ssh child may be asked for. A key passphrase prompt is answered with the
// passphrase, or with the password when no passphrase is stored (that answer stays on this
// machine: ssh only decrypts the key with it). A password prompt goes to the server, so it
// is answered with the password only, never with the key's passphrase.
struct AskpassSecrets {
    std::optional<SecretString> password;
    std::optional<SecretString> passphrase;
};

class AskpassScript {
public:
    // Nothing when the script or socket cannot be made (nothing is left behind then).
    static std::optional<AskpassScript> create(AskpassSecrets secrets);
    // One secret for every prompt.
    static std::optional<AskpassScript> create(SecretString secret);

    AskpassScript(AskpassScript&&) noexcept;
    AskpassScript& operator=(AskpassScript&&) noexcept;
    AskpassScript(const AskpassScript&) = delete;
    AskpassScript& operator=(const AskpassScript&) = delete;
    ~AskpassScript();

    // Full path of the script (the value of SSH_ASKPASS).
    const std::string& path() const noexcept;
    // The private directory holding the script and the socket.
    const std::string& directory() const noexcept;
    // SSH_ASKPASS = path(), SSH_ASKPASS_REQUIRE = "force", DISPLAY = "dummy:0".
    std::vector<std::pair<std::string, std::string>> environment() const;
    // How many times the secret was handed out (for tests and diagnostics).
    int answers() const noexcept;

    // Removes everything now and wipes the secrets; later calls do nothing. Errors ignored.
    void remove() noexcept;

private:
    explicit AskpassScript(std::shared_ptr<detail::AskpassState> impl);
    std::shared_ptr<detail::AskpassState> impl_;
};

// Removes the askpass directories of this user that a console which ended without cleaning up
// (a crash, a kill) left behind: only those named for a process that no longer runs, and in them
// only the script and the socket.
void remove_stale_askpass_dirs();

// The helper executable: $VC_ASKPASS_HELPER when set, else vc-askpass next to our executable.
std::string askpass_helper_path();

// A fresh random (version 4) UUID, lower-case hyphenated.
std::string random_uuid_v4();

}  // namespace vc

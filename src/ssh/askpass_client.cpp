#include "ssh/askpass_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace vc::askpass {

namespace {

// A server's own question (after ssh's "(user@host) ") for the old or a new password, as PAM
// words them ("Current password:", "New password:", "Retype new password:", "(current) UNIX
// password:") around its notice that the password expired.
bool asks_for_password_change(std::string_view question) {
    std::string lower;
    for (char c : question) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    for (std::string_view change : {"old password", "new password", "current password", "(current)",
                                    "retype", "expired", "change your password"}) {
        if (lower.find(change) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

PromptKind classify_prompt(std::string_view prompt, const char* hint) {
    const std::string_view h = hint != nullptr ? hint : "";
    if (h == "confirm") return PromptKind::Confirm;
    if (h == "none") return PromptKind::Notice;
    // ssh asks "Are you sure you want to continue connecting (yes/no/[fingerprint])?" through
    // askpass as an ordinary prompt; answering it with the password would be wrong twice over.
    if (prompt.find("yes/no") != std::string_view::npos) return PromptKind::Confirm;
    // Questions a server writes (keyboard-interactive) reach askpass behind a "(user@host) "
    // prefix, so a server can word none of them to be handed a secret: only ssh's own two
    // questions are answered, "Enter passphrase for key '...': " and "user@host's password: ".
    // ssh words the questions of a server's password change request itself too ("Enter
    // user@host's old password: ", "... new password: ", "Retype ..."); they and a server's
    // own change questions (PAM's "Current password:", "New password:") are declined, so an
    // expired password is never "changed" to the saved one behind the user's back.
    // Neither user names nor host names hold a space (the console refuses them), so the text
    // up to the first space is ssh's "user@host" and nothing of it is read as a question.
    if (prompt.starts_with("(")) {
        const auto end = prompt.find(") ");
        if (end != std::string_view::npos && asks_for_password_change(prompt.substr(end + 2))) {
            return PromptKind::PasswordChange;
        }
        return PromptKind::Other;
    }
    if (prompt.starts_with("Enter passphrase for ")) return PromptKind::Passphrase;
    const auto own = [&prompt](std::string_view lead, std::string_view tail) {
        if (!prompt.starts_with(lead) || !prompt.ends_with(tail)) return false;
        const auto who = prompt.substr(lead.size(), prompt.size() - lead.size() - tail.size());
        return !who.empty() && who.find_first_of(" \n") == std::string_view::npos;
    };
    if (own("", "'s password: ")) return PromptKind::Password;
    if (own("Enter ", "'s old password: ") || own("Enter ", "'s new password: ") ||
        own("Retype ", "'s new password: ")) {
        return PromptKind::PasswordChange;
    }
    return PromptKind::Other;
}

namespace {

bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

}  // namespace

int helper_main(int argc, char** argv) {
    if (argc < 2) return 1;
    const char* prompt = argc >= 3 ? argv[2] : "";
    char request = kAskPassword;
    switch (classify_prompt(prompt, std::getenv("SSH_ASKPASS_PROMPT"))) {
        case PromptKind::Confirm:
            return 1;
        case PromptKind::Notice:
            return 0;
        case PromptKind::Passphrase:
            request = kAskPassphrase;
            break;
        case PromptKind::PasswordChange:
            request = kDeclinedPasswordChange;
            break;
        case PromptKind::Other:
            request = kDeclinedOther;
            break;
        case PromptKind::Password:
            break;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t len = std::strlen(argv[1]);
    if (len == 0 || len >= sizeof(addr.sun_path)) return 1;
    std::memcpy(addr.sun_path, argv[1], len);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        !write_all(fd, &request, 1)) {
        ::close(fd);
        return 1;
    }
    std::string reply;
    reply.reserve(256);
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    std::memset(buf, 0, sizeof(buf));
    ::close(fd);
    // The preparing process answers "+" and the secret; anything else is a refusal.
    if (reply.empty() || reply[0] != '+') {
        wipe(reply);
        return 1;
    }
    reply.erase(0, 1);
    reply.append("\r\n");
    const bool ok = write_all(STDOUT_FILENO, reply.data(), reply.size());
    wipe(reply);
    return ok ? 0 : 1;
}

}  // namespace vc::askpass

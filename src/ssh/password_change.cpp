#include "ssh/password_change.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "ssh/framed_call.hpp"
#include "ssh/quote.hpp"
#include "ssh/ssh_command.hpp"
#include "util/coroutine_frames.hpp"
#include "util/terminal_escapes.hpp"
#include "util/unicode_space.hpp"
#include "util/utf8.hpp"

namespace vc {
namespace asio = boost::asio;

namespace {

std::string trimmed(std::string_view s) {
    return std::string(trim_unicode_space(s));
}

}  // namespace

bool PasswordChange::is_valid_target_username(std::string_view name) {
    // Directory accounts ("user@realm", "DOMAIN\user") are real targets; what is refused is
    // what would break the "user:password" line of chpasswd, make the name an option, or
    // split it into two words.
    if (name.empty() || name.front() == '-' || name.find(':') != std::string_view::npos) {
        return false;
    }
    return !has_space_or_control(name) && !utf8::has_control_character(name);
}

std::string PasswordChange::password_change_script(std::string_view target_user) {
    // Runs as the single-quoted argument of sh -c, so every single quote inside is written as
    // '\'' : the name is quoted once for the inner sh and once more for the outer quotes.
    // Neither password ever becomes an argument of a program: printf is a shell builtin, and
    // chpasswd, passwd, sudo -S and openssl passwd -stdin read them from their standard input.
    const std::string assignment = "TARGET=" + shell_quote(target_user);
    const std::string outer = shell_quote(assignment);
    std::string s = "sh -c '\n";
    s.append(std::string_view(outer).substr(1, outer.size() - 2));
    s.append("\n");
    // The sudo branch gives sudo one line, the current password, so a wrong one costs one
    // attempt and sudo then stops at the end of its input. The "user:new" line waits in a
    // private FIFO that only the command sudo runs opens, after sudo has let it run: a failed
    // authentication never sees it. passwd is tried after sudo only when sudo failed for
    // another reason than the password (a non-sudoer changing their own password).
    s.append(R"VC(IFS= read -r CURR_PWD
IFS= read -r NEW_PWD

if [ "$(id -u)" -eq 0 ]; then
    printf "%s:%s\n" "$TARGET" "$NEW_PWD" | chpasswd 2>/dev/null || \
    (command -v openssl >/dev/null 2>&1 && HASH="$(printf "%s\n" "$NEW_PWD" | openssl passwd -6 -stdin)" && usermod -p "$HASH" "$TARGET" 2>/dev/null) || \
    printf "%s\n%s\n" "$NEW_PWD" "$NEW_PWD" | passwd "$TARGET"
elif sudo -n true 2>/dev/null; then
    printf "%s:%s\n" "$TARGET" "$NEW_PWD" | sudo chpasswd 2>/dev/null || \
    (command -v openssl >/dev/null 2>&1 && HASH="$(printf "%s\n" "$NEW_PWD" | openssl passwd -6 -stdin)" && sudo usermod -p "$HASH" "$TARGET" 2>/dev/null) || \
    printf "%s\n%s\n" "$NEW_PWD" "$NEW_PWD" | sudo passwd "$TARGET"
elif [ -n "$CURR_PWD" ]; then
    VC_DIR="$(umask 077 && mktemp -d)" || exit 1
    mkfifo -m 600 "$VC_DIR/line" || { rmdir "$VC_DIR"; exit 1; }
    printf "%s:%s\n" "$TARGET" "$NEW_PWD" > "$VC_DIR/line" &
    VC_WRITER=$!
    VC_ERR="$(printf "%s\n" "$CURR_PWD" | LC_ALL=C sudo -S -k -p "" -- sh -c "chpasswd < \"\$1\"" _ "$VC_DIR/line" 2>&1 >/dev/null)"
    VC_RC=$?
    kill "$VC_WRITER" 2>/dev/null
    wait "$VC_WRITER" 2>/dev/null
    rm -rf "$VC_DIR"
    if [ "$VC_RC" -ne 0 ]; then
        case "$VC_ERR" in
            *"incorrect password"*|*"try again"*)
                printf "%s\n" "$VC_ERR" >&2
                exit "$VC_RC" ;;
        esac
        printf "%s\n%s\n%s\n" "$CURR_PWD" "$NEW_PWD" "$NEW_PWD" | passwd "$TARGET"
    fi
else
    printf "%s\n%s\n" "$NEW_PWD" "$NEW_PWD" | passwd "$TARGET"
fi
')VC");
    return s;
}

asio::awaitable<Result<std::string>> PasswordChange::change_user_password(
    ServerConfig server, std::string target_user, std::optional<SecretString> current_password,
    SecretString new_password) {
    auto has_line_break = [](std::string_view s) {
        return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
    };
    if (trim_unicode_space(new_password.view()).empty()) {
        co_return make_error("New password cannot be empty.");
    }
    // Each password is one line of the script's input: a line break would shift the next one.
    if (has_line_break(new_password.view())) {
        co_return make_error("New password cannot contain line breaks or NUL characters.");
    }
    if (current_password && has_line_break(current_password->view())) {
        co_return make_error("Current password cannot contain line breaks or NUL characters.");
    }
    if (!is_valid_target_username(target_user)) co_return make_error("Invalid target username.");

    auto prepared = SshCommandLine::build_base_ssh_command(server);
    if (!prepared) co_return std::move(prepared).error();
    const auto ex = co_await asio::this_coro::executor;
    auto call = FramedCall::start(ex, *prepared, password_change_script(target_user),
                                  proc::StdinMode::Pipe);
    if (!call) co_return make_error("Failed to spawn SSH process: " + call.error().message);

    SecretString payload;
    {
        std::string joined;
        const std::size_t n =
            (current_password ? current_password->size() : 0) + new_password.size() + 2;
        joined.reserve(n);
        if (current_password) joined.append(current_password->view());
        joined.push_back('\n');
        joined.append(new_password.view());
        joined.push_back('\n');
        payload = SecretString(joined);
        volatile char* p = joined.data();
        for (std::size_t i = 0; i < joined.size(); ++i) p[i] = 0;
    }
    current_password.reset();
    new_password.clear();
    auto delivered = co_await call->deliver(payload.view());
    payload.clear();
    if (!delivered) {
        if (call->timed_out()) co_return make_error(call->timed_out_text());
        co_return make_error("Failed to stream password payload over SSH: " +
                             delivered.error().message);
    }
    auto settled = co_await call->settle(*delivered, *prepared, server, "Remote password update failed: ",
                                         "SSH wait error while changing password: ");
    prepared->askpass.reset();
    if (!settled) co_return std::move(settled).error();
    const Unframed& framed = settled->framed;
    const int status = framed.status.value_or(settled->exit_code);
    if (status == 0 && framed.status) {
        co_return "Password for user '" + target_user +
            "' was successfully changed on the remote server.";
    }
    std::string detail = trimmed(strip_terminal_escapes(utf8::decode_lossy(framed.err)));
    if (detail.empty()) detail = trimmed(strip_terminal_escapes(utf8::decode_lossy(framed.out)));
    if (detail.empty() && !framed.status) detail = shell_did_not_run_error({});
    if (detail.empty()) detail = "Exit code " + std::to_string(status);
    co_return make_error("Remote password update failed: " + detail);
}

}  // namespace vc

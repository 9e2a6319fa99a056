#include "ssh/launch.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "ssh/askpass.hpp"
#include "ssh/quote.hpp"
#include "util/base64.hpp"

namespace vc {
namespace {

// BSD csh refuses a word longer than its line buffer ("Word too long."), so the Base64 text
// goes as several words that `sh` joins again.
constexpr std::size_t kWordSize = 1024;

// Nothing here may hold what one of the login shells reads specially even inside single
// quotes: no "!" (csh's history), no backslash (fish), no line break (csh). `$@` is the Base64
// words, which hold only letters, digits, "+", "/" and "=".
constexpr std::string_view kLineHead = R"L(sh -c 'eval "$(printf %s "$@"|base64 -d)"' sh)L";

std::string random_word() {
    std::string id = random_uuid_v4();
    std::erase(id, '-');
    return id;
}

}  // namespace

std::string login_shell_line(std::string_view sh_script) {
    const std::string encoded = base64::encode(sh_script);
    std::string line(kLineHead);
    line.reserve(kLineHead.size() + encoded.size() + encoded.size() / kWordSize + 2);
    for (std::size_t i = 0; i < encoded.size(); i += kWordSize) {
        line.push_back(' ');
        line.append(std::string_view(encoded).substr(i, kWordSize));
    }
    return line;
}

ScriptMarks ScriptMarks::fresh() {
    const std::string id = random_word();
    return {"___VC_BEGIN_" + id + "___",
            "___VC_STATUS_" + id + "___:", "___VC_TIMEOUT_" + id + "___"};
}

std::string framed_runner(std::string_view script, const ScriptMarks& marks,
                          std::chrono::seconds time_limit) {
    const std::string limit = std::to_string(time_limit.count());
    std::string r;
    r.reserve(script.size() + 1024);
    r += "s=" + shell_quote(script) + "\n";
    r += "printf %s " + shell_quote(marks.begin) + "\n";
    r += "printf %s " + shell_quote(marks.begin) + " >&2\n";
    // The watchdog holds none of the session's streams (sshd ends the call only when they all
    // close), looks once a second whether the runner still lives, and past the limit says so on
    // the runner's standard error and ends the whole process group of the call: a program that
    // waits without writing (a FIFO, a lock) would outlive even a closed connection otherwise.
    // Without job control everything the call starts stays in that group.
    r += "(\n"
         "trap '' HUP\n"
         "n=0\n"
         "while kill -0 $$ 2>/dev/null; do\n"
         "  if [ \"$n\" -ge " +
         limit +
         " ]; then\n"
         "    printf '\\n%s\\n' " +
         shell_quote(marks.timed_out) +
         " >\"/proc/$$/fd/2\"\n"
         "    trap '' TERM\n"
         "    kill -s TERM 0\n"
         "    sleep 2\n"
         "    kill -s KILL 0\n"
         "    exit 1\n"
         "  fi\n"
         "  sleep 1\n"
         "  n=$((n+1))\n"
         "done\n"
         ") </dev/null >/dev/null 2>&1 &\n";
    // bash reads the product's text as it did when bash was the login shell; --norc keeps it
    // from reading .bashrc a second time (bash does for commands that sshd starts).
    r += "if command -v bash >/dev/null 2>&1; then bash --norc -c \"$s\" bash; "
         "else sh -c \"$s\" sh; fi\n";
    r += "r=$?\n";
    r += "printf '%s%s\\n' " + shell_quote(marks.end) + " \"$r\"\n";
    r += "exit \"$r\"\n";
    return r;
}

Unframed unframe(std::string_view out, std::string_view err, const ScriptMarks& marks) {
    Unframed u;
    if (const auto b = out.find(marks.begin); b != std::string_view::npos) {
        u.started = true;
        out.remove_prefix(b + marks.begin.size());
        if (const auto e = out.rfind(marks.end); e != std::string_view::npos) {
            const std::string_view tail = out.substr(e + marks.end.size());
            int status = 0;
            const auto [ptr, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), status);
            if (ec == std::errc() && ptr != tail.data()) u.status = status;
            out = out.substr(0, e);
        }
        u.out.assign(out);
    }
    if (const auto b = err.find(marks.begin); b != std::string_view::npos) {
        err.remove_prefix(b + marks.begin.size());
    }
    if (const auto t = err.find(marks.timed_out); t != std::string_view::npos) {
        u.timed_out = true;
        err = err.substr(0, t);
        if (err.ends_with('\n')) err.remove_suffix(1);
    }
    u.err.assign(err);
    return u;
}

std::string terminal_login_line(std::string_view bash_startup) {
    std::string r = "printf %s " + shell_quote(kTerminalBeginMark) + "\n";
    r += "if [ -x /bin/bash ]; then exec /bin/bash --norc -c " + shell_quote(bash_startup) +
         "; else exec \"${SHELL:-sh}\"; fi\n";
    return login_shell_line(r);
}

std::string StartMarkFilter::feed(std::string_view chunk) {
    if (state_ == State::Passing) return std::string(chunk);
    held_.append(chunk);
    const auto p = held_.find(kTerminalBeginMark);
    if (p != std::string::npos) {
        std::string shown = state_ == State::Released ? held_.substr(0, p) : std::string();
        shown.append(held_, p + kTerminalBeginMark.size());
        held_.clear();
        state_ = State::Passing;
        begun_ = true;
        return shown;
    }
    if (state_ == State::Released) {
        // A mark cut between two reads stays held until its rest arrives.
        std::size_t keep = 0;
        for (std::size_t n = std::min(held_.size(), kTerminalBeginMark.size() - 1); n > 0; --n) {
            if (kTerminalBeginMark.starts_with(std::string_view(held_).substr(held_.size() - n))) {
                keep = n;
                break;
            }
        }
        std::string shown = held_.substr(0, held_.size() - keep);
        held_.erase(0, held_.size() - keep);
        return shown;
    }
    // Too much for chatter: shown as it comes, as after a release, the mark still looked for.
    if (held_.size() > kMaxHeld) return release_held();
    return {};
}

std::string StartMarkFilter::release() {
    if (state_ != State::Awaiting) return {};
    return release_held();
}

std::string StartMarkFilter::release_held() {
    state_ = State::Released;
    return feed({});
}

std::string StartMarkFilter::finish() {
    state_ = State::Passing;
    return std::exchange(held_, {});
}

}  // namespace vc

#include "ssh/remote_file.hpp"

#include "ssh/quote.hpp"

namespace vc {
namespace {

// Run by `sh` with the path as $1, the expected size as $2 and, when the save must not
// overwrite a file that changed since it was read, that file's SHA-256 as $3 (a mismatch ends
// with status 3, kFileChangedStatus), or kCreateOnly ("absent") when no file may stand there at
// all (one that does, a link or a pipe included, ends it with status 3 too; `ln` puts the new
// file in place only while the name is free, so one that appears meanwhile is not replaced
// either). `cat > path` would truncate the file first: on a full disk, or when the connection
// drops part-way, the old content would be gone. Ownership and
// mode are set only after the data is in, so the temporary file stays private while it fills
// and a mode without the owner's write bit cannot stop the writing. The hash is compared right
// before the rename, so nothing the script does comes between the check and the replacement.
constexpr std::string_view kReplaceScript = R"sh(p=$1 n=$2 t=$1 h=${3-}
fail() { cat >/dev/null; exit 1; }
if [ "$h" = absent ] && { [ -e "$p" ] || [ -L "$p" ]; }; then
  echo "$p: already exists" >&2; cat >/dev/null; exit 3
fi
if [ -L "$p" ]; then
  t=$(readlink -f -- "$p" && echo x) || { echo "$p: cannot resolve the link" >&2; fail; }
  t=${t%??}
fi
if [ -e "$t" ] && [ ! -f "$t" ]; then cat >"$t" && exit 0; fail; fi
if [ -e "$t" ] && [ ! -w "$t" ]; then echo "$p: Permission denied" >&2; fail; fi
case $t in */*) d=${t%/*}/ ;; *) d= ;; esac
tmp=$(mktemp -- "$d.vc-save-XXXXXX") || fail
trap 'rm -f -- "$tmp"' EXIT
trap 'exit 1' HUP INT TERM PIPE
cat >"$tmp" || fail
set -- $(wc -c <"$tmp")
[ "$1" = "$n" ] || { echo "upload incomplete: $1 of $n bytes arrived" >&2; exit 1; }
if [ -e "$t" ] && a=$(stat -c '%a %u %g' -- "$t" 2>/dev/null); then
  set -- $a
  chown -- "$2:$3" "$tmp" 2>/dev/null || chgrp -- "$3" "$tmp" 2>/dev/null
  chmod -- "$1" "$tmp"
elif [ -e "$t" ]; then
  chown --reference="$t" -- "$tmp" 2>/dev/null || chgrp --reference="$t" -- "$tmp" 2>/dev/null
  chmod --reference="$t" -- "$tmp"
else
  chmod -- =rw "$tmp"
fi || exit 1
if [ "$h" = absent ]; then
  ln -- "$tmp" "$t" 2>/dev/null && exit 0
  if [ -e "$p" ] || [ -L "$p" ]; then echo "$p: already exists" >&2; exit 3; fi
elif [ -n "$h" ]; then
  if [ -f "$t" ]; then
    s=$(sha256sum <"$t") || { echo "$p: cannot compare with the file on the server" >&2; exit 1; }
    set -- $s
  else
    set -- gone
  fi
  [ "$1" = "$h" ] || { echo "$p: changed on the server since it was opened" >&2; exit 3; }
fi
mv -fT -- "$tmp" "$t" || exit 1
trap - EXIT
)sh";

}  // namespace

std::string remote_path_word(std::string_view path) {
    if (path.empty() || path.front() == '/') return shell_quote(path);
    if (path == "~") return "~";
    if (path.starts_with("~/")) {
        const std::string_view rest = path.substr(2);
        return rest.empty() ? std::string("~/") : "~/" + shell_quote(rest);
    }
    return shell_quote("./" + std::string(path));
}

std::string replace_file_command(std::string_view path, std::size_t size,
                                 const std::optional<std::string>& expected_sha256) {
    std::string command = "sh -c " + shell_quote(kReplaceScript) + " sh " + remote_path_word(path) +
                          " " + std::to_string(size);
    if (expected_sha256) command += " " + shell_quote(*expected_sha256);
    return command;
}

bool is_expected_file_state(std::string_view text) {
    return text == kCreateOnly || is_sha256_hex(text);
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace vc

#include "app/commands/process_listing.hpp"

namespace vc::commands {

// User names are asked for 64 wide: both ps cut a longer name than the column to its width
// ("vctest_+" at procps's default of 8), and a header of that width widens BusyBox's column.
// `ps aux` has no width to ask for, so a name it cut is replaced by the effective owner's name
// from /proc and the user database, when that name begins as the cut one does (else the pid
// has gone or been reused, and ps's text stays).
// The /proc reading follows procps: CPU share = CPU time over the time since the start, memory
// share = resident memory over MemTotal, start as "HH:MM:SS" within a day, else "Mmm dd".
// A process that ends between the listing and its /proc reading is left out.
// The listing leaves out its own session: sshd starts each call's login shell as a session
// leader, so the session holds exactly the call's shells, ps, awk and the rest, which would
// otherwise show as the busiest processes on the server (a process a few milliseconds old has
// a CPU share of its time over its age). Its id is the session field of /proc/$$/stat; where it
// cannot be read (or is 0, the kernel's), nothing is left out.
// `ps aux` itself has ended by the time /proc is read, so its row is known by the pid it ran
// with. The backend orders the rows itself, so no listing sorts.
const std::string_view kProcessListing =
    R"vc(sid=
if read -r st </proc/$$/stat 2>/dev/null; then
  st=${st##*) }
  set -- $st
  sid=$4
fi
case $sid in ''|0|*[!0-9]*) sid= ;; esac
if [ -n "$sid" ]; then set -- -N --sid "$sid"; else set -- -e; fi
if ps -o pid,ppid,user:64,%cpu,%mem,rss,stat,start,command "$@" 2>/dev/null; then
  :
elif l=$(ps -A -o pid,ppid -o user=USER____________________________________________________________ -o stat,args 2>/dev/null); then
  hz=$(getconf CLK_TCK 2>/dev/null) || hz=
  [ -n "$hz" ] || hz=100
  echo 'PID PPID USER %CPU %MEM RSS STAT START COMMAND'
  printf '%s\n' "$l" | LC_ALL=C awk -v hz="$hz" -v now="$(date +%s)" -v sid="$sid" '
BEGIN {
  while ((getline t < "/proc/uptime") > 0) { split(t, u, " "); up = u[1] }
  while ((getline t < "/proc/meminfo") > 0) if (t ~ /^MemTotal:/) { split(t, u, " "); memkb = u[2] }
  while ((getline t < "/proc/stat") > 0) if (t ~ /^btime /) { split(t, u, " "); boot = u[2] }
}
NR == 1 { next }
{
  f = "/proc/" $1 "/stat"
  if ((getline st < f) <= 0) next
  close(f)
  i = length(st)
  while (i > 0 && substr(st, i, 1) != ")") i--
  if (split(substr(st, i + 2), s, " ") < 20) next
  if (sid != "" && s[4] == sid) next
  rss = 0
  f = "/proc/" $1 "/status"
  while ((getline t < f) > 0) if (t ~ /^VmRSS:/) { split(t, u, " "); rss = u[2] }
  close(f)
  age = up - s[20] / hz
  cpu = age > 0 ? (s[12] + s[13]) * 100 / hz / age : 0
  mem = memkb > 0 ? rss * 100 / memkb : 0
  at = boot + int(s[20] / hz)
  start = now - at < 86400 ? strftime("%H:%M:%S", at) : strftime("%b %d", at)
  cmd = $0
  sub(/^ *[^ ]+ +[^ ]+ +[^ ]+ +[^ ]+ +/, "", cmd)
  printf "%s %s %s %.1f %.1f %d %s %s %s\n", $1, $2, $3, cpu, mem, rss, $4, start, cmd
}'
elif l=$(sh -c 'echo "$$"; exec ps aux' 2>/dev/null); then
  self=${l%%[!0-9]*}
  l=${l#"$self"}
  l=${l#?}
  case $l in
    USER*) printf '%s\n' "$l" | LC_ALL=C awk -v sid="$sid" -v self="$self" '
function owner(pid,    f, t, u, uid, pw, cmd) {
  f = "/proc/" pid "/status"
  while ((getline t < f) > 0) if (t ~ /^Uid:/) { split(t, u, " "); uid = u[3] }
  close(f)
  if (uid !~ /^[0-9]+$/) return ""
  if (!(uid in names)) {
    cmd = "getent passwd " uid
    pw = ""
    cmd | getline pw
    close(cmd)
    if (pw == "") {
      while ((getline t < "/etc/passwd") > 0) { split(t, u, ":"); if (u[3] == uid) pw = t }
      close("/etc/passwd")
    }
    split(pw, u, ":")
    names[uid] = u[1]
  }
  return names[uid]
}
function session(pid,    f, t, i, s) {
  f = "/proc/" pid "/stat"
  if ((getline t < f) <= 0) return ""
  close(f)
  i = length(t)
  while (i > 0 && substr(t, i, 1) != ")") i--
  split(substr(t, i + 2), s, " ")
  return s[4]
}
NR > 1 && ($2 == self || (sid != "" && session($2) == sid)) { next }
NR > 1 && $1 ~ /[+]$/ {
  name = owner($2)
  if (name != "" && index(name, substr($1, 1, length($1) - 1)) == 1) {
    i = index($0, $1)
    $0 = substr($0, 1, i - 1) name substr($0, i + length($1))
  }
}
{ print }' ;;
    *) echo 'ps on this server lacks the -o option (a column list), so processes cannot be listed.' >&2 ;;
  esac
fi)vc";

}  // namespace vc::commands

#pragma once
// The one run-and-check step of the command bodies: run a remote command through
// SshExecutor::exec_command and turn the ways it can go wrong into the body's error text.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "protocol/records.hpp"
#include "ssh/exec.hpp"
#include "util/result.hpp"

namespace vc::commands {

// True when the local ssh client itself failed (could not connect, log in, ...), as opposed to
// the remote command failing: exit status 255 and nothing on standard output.
bool ssh_itself_failed(const SshExecResult& r);

// "SSH connection failed: {stderr}" (stderr trimmed of white space at both ends) when
// ssh_itself_failed(r); success otherwise.
Result<void> check_ssh_connection(const SshExecResult& r);

// What the two steps below do with the remote standard output. Standard error is always
// text: its terminal colour sequences are removed.
enum class RemoteOutput {
    Text,      // a tool's output to parse or show: terminal colour sequences removed
    Verbatim,  // data (a file's bytes, file names) kept as decoded
};

// Commands that read remote state: runs `command` (no working directory) and fails with the
// runner's error text, or with check_ssh_connection()'s text when ssh itself failed. The exit
// code is otherwise not looked at.
boost::asio::awaitable<Result<SshExecResult>> read_remote(ServerConfig server, std::string command,
                                                          RemoteOutput output = RemoteOutput::Text);

// A remote error output as a user reads it: the remote shell's own lead-in of each line
// ("bash: line 1: ", "bash: Zeile 1: ", "sh: 1: ", "/bin/bash: line 3: ", "zsh:kill:1: ",
// "ash: ", "fish: ") removed, everything else kept as it is (line breaks included).
std::string without_shell_prefixes(std::string_view text);

// `reason`, or where it is blank, that the command ended with `exit_code` without one: a failure
// always says something after its phrase.
std::string or_exit_status(std::string reason, int exit_code);

// How run_checked treats a failure of ssh itself.
enum class OnSshFailure {
    AsExitCode,         // like any other non-zero exit: the phrase and stderr
    AsConnectionError,  // "SSH connection failed: {stderr}" first (commands reading state)
};

// Commands that consult the exit code: runs `command` (no working directory); fails with the
// runner's error text, when the runner never started with `failure_phrase` followed by ssh's
// or the server's reason (AsExitCode), or when the exit code is not 0 with `failure_phrase`
// followed by the
// remote standard error as received but for colour sequences and shell prefixes, untrimmed (e.g.
// "Failed to kill process 7: " + stderr); where sudo refused for want of a password, its lines
// give way to one sentence that says so (sudo_password_reason).
boost::asio::awaitable<Result<SshExecResult>> run_checked(
    ServerConfig server, std::string command, std::string failure_phrase,
    OnSshFailure on_ssh_failure = OnSshFailure::AsExitCode,
    RemoteOutput output = RemoteOutput::Text);

}  // namespace vc::commands

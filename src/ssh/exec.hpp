#pragma once
// One-shot remote operations through the local OpenSSH client, gathered under one name: the
// ssh command line with its credentials (ssh/ssh_command), the framed call and its limits
// (ssh/framed_call), remote commands with the working-directory wrapper (ssh/remote_command),
// uploads (ssh/file_upload), the system probe (ssh/system_probe) and the password change
// (ssh/password_change). Every call starts its own `ssh` child.
#include "ssh/file_upload.hpp"
#include "ssh/framed_call.hpp"
#include "ssh/password_change.hpp"
#include "ssh/remote_command.hpp"
#include "ssh/ssh_command.hpp"
#include "ssh/system_probe.hpp"

namespace vc {

struct SshExecutor : SshCommandLine,
                     FramedCallLimits,
                     RemoteCommand,
                     FileUpload,
                     SystemProbe,
                     PasswordChange {};

}  // namespace vc

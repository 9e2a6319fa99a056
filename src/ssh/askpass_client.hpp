#pragma once
// The side of the askpass mechanism that runs inside `ssh`'s askpass call: the small helper
// executable vc-askpass. Kept free of the rest of the backend so the helper stays tiny.
#include <string_view>

namespace vc::askpass {

enum class PromptKind {
    Password,        // ssh's own question for the password method (the answer goes to the server)
    Passphrase,      // a private key's passphrase question (the answer stays with ssh)
    PasswordChange,  // a question for the old or a new password (an expired one): declined
    Other,           // anything else, such as a question the server words itself: declined
    Confirm,         // a yes/no question (a host key, a key use confirmation): declined
    Notice,          // a message that needs no answer
};

// The one byte the helper sends on the socket to say what it was asked for. The last two are
// reports of a declined question, so the preparing process can tell why a login failed.
inline constexpr char kAskPassword = 'w';
inline constexpr char kAskPassphrase = 'k';
inline constexpr char kDeclinedPasswordChange = 'c';
inline constexpr char kDeclinedOther = 'x';

// `hint` is the value of SSH_ASKPASS_PROMPT ("confirm", "none" or absent).
PromptKind classify_prompt(std::string_view prompt, const char* hint);

// vc-askpass SOCKET [PROMPT]: fetches the secret the prompt asks for from SOCKET and prints
// it followed by CR LF.
// Exit status 0 when a secret was printed (or a notice acknowledged), 1 otherwise.
int helper_main(int argc, char** argv);

}  // namespace vc::askpass

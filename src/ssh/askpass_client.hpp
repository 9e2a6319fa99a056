#pragma once
// The side of the askpass mechanism that runs inside `ssh`'s askpass call: the small helper
// executable vc-askpass. Kept free of the rest of the backend so the helper stays tiny.
#include <string_view>

namespace vc::askpass {

enum class PromptKind {
    Password,    // a login password question (the answer goes to the server)
    Passphrase,  // a private key's passphrase question (the answer stays with ssh)
    Confirm,     // a yes/no question (a host key, a key use confirmation): declined
    Notice,      // a message that needs no answer
};

// The one byte the helper sends on the socket to say what it was asked for.
inline constexpr char kAskPassword = 'w';
inline constexpr char kAskPassphrase = 'k';

// `hint` is the value of SSH_ASKPASS_PROMPT ("confirm", "none" or absent).
PromptKind classify_prompt(std::string_view prompt, const char* hint);

// vc-askpass SOCKET [PROMPT]: fetches the secret the prompt asks for from SOCKET and prints
// it followed by CR LF.
// Exit status 0 when a secret was printed (or a notice acknowledged), 1 otherwise.
int helper_main(int argc, char** argv);

}  // namespace vc::askpass

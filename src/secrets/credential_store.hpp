#pragma once
// The platform credential store (Secret Service through libsecret), entries addressed by the
// service "com.tamsolv.desktop" and the key name as the account. Every failure (no session
// bus, no service, locked or refused, time limit) reads as absence; the writes tell whether
// the store took them, so the vault can tell a lasting store from a lost one.
#include <optional>
#include <string_view>

#include "secrets/secret_string.hpp"

namespace vc::credential_store {

std::optional<SecretString> get_password(std::string_view account);
// True when the store holds the secret afterwards.
bool set_password(std::string_view account, const SecretString& secret);
// True when the store answered the deletion (an entry that was not there included); false
// when there is no store to ask or it failed.
bool delete_entry(std::string_view account);

// True once a call overran its time limit; the store then counts as absent for the rest of
// the process.
bool gave_up();

}  // namespace vc::credential_store

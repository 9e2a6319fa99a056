#pragma once
// The file tier of the vault: ~/.tamsolv/vault.dat, one JSON object of key name to secret,
// scrambled with cipher_mask. A file that can be read is the authority on what is stored.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/secret_string.hpp"

namespace vc::vault_file {

using SecretMap = std::map<std::string, SecretString, std::less<>>;

// The scrambling key: the environment variable VC_VAULT_KEY when it holds 31 printable ASCII
// characters, else the build setting.
std::string scrambling_key();

// XORs each byte with the key byte at (i mod key length) and the low byte of i * multiplier.
// Applying it twice gives back the input.
void cipher_mask(char* data, std::size_t size, std::string_view key);

// HOME (when set and valid UTF-8), else USERPROFILE, joined with .tamsolv/vault.dat; none when
// neither is set. Creates the directory (mode 0700) on every call, ignoring failure.
std::optional<std::filesystem::path> vault_file_path();

// The directory of the vault file (HOME or USERPROFILE joined with .tamsolv), not created.
std::optional<std::filesystem::path> vault_directory();

// Removes the temporary files that writes killed before their rename left beside the vault
// file (vault.dat.tmp-*), their content zeroed first. Run at start-up.
void remove_stale_temp_files();

// What the start has to tell about the vault file.
struct StartCheck {
    std::string reason;                         // one sentence naming the file
    std::optional<std::filesystem::path> kept;  // where the file is now, when it was moved
};
// Run at start-up, before any secret is looked up: a file that exists but cannot be decoded is
// moved aside to vault.dat.corrupt-{time} at once (otherwise it reads as empty, every saved
// password seems gone without a word, and the next write is the first to notice); one that
// cannot be read at all is left where it is. Nothing when the file is missing or decodes.
std::optional<StartCheck> check_at_start();

// The map the file holds; nothing when there is no path or file, or it cannot be read or
// decoded (then it has no say on what is stored).
std::optional<SecretMap> read_disk_vault();

// What an update left on disk.
enum class Update {
    Written,         // the changed map is the file now
    OldFileStands,   // not written, and the earlier readable file is still there
    NoReadableFile,  // not written, and there is no readable file (no path, none, unreadable)
};

// Read-change-write of the file, serialised within the process and, through an flock on
// vault.dat.lock, between processes. The new content goes to a temporary file that is renamed
// over the old one. A file that exists but cannot be decoded is first moved aside to
// vault.dat.corrupt-{time}; one that cannot be read at all is left alone and nothing is written.
// When not written, `why` (if given) gets the reason in a few words ("vault.dat: No space left
// on device").
Update update_disk_vault(const std::function<void(SecretMap&)>& change, std::string* why = nullptr);

// The compact JSON text of a map, as it goes into the file before scrambling.
SecretString encode_json(const SecretMap& map);
// Whether the pair survives the file's JSON form (a text that is not UTF-8 does not; it would
// make the whole file unreadable).
bool encodable(std::string_view name, const SecretString& secret);
// Reads the unscrambled bytes; false when they are not one JSON object of strings.
bool decode_json(const char* data, std::size_t size, SecretMap& out);

}  // namespace vc::vault_file

/*
 * Names and fingerprints libssh keys and parses public key lines into owned keys. The parser takes
 * two words off the line, then holds the declared type against the imported key. Text and hashes
 * that libssh allocates are freed here, so callers get plain C++ values.
 */
#include "ssh/libssh_key.hpp"

#include <string>

namespace vc::libssh {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Moves `rest` past the returned word, so repeated calls walk the line; an empty result means no
// word was left. With " ssh-rsa AAAA", i is 1 and j is 8, leaving " AAAA".
std::string_view next_word(std::string_view& rest) {
    std::size_t i = 0;
    while (i < rest.size() && is_space(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_space(rest[j])) ++j;
    auto word = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return word;
}

}  // namespace

std::string key_type_name(ssh_key key) {
    const char* name = ssh_key_type_to_char(ssh_key_type(key));
    return name ? std::string(name) : std::string();
}

std::optional<std::string> sha256_fingerprint(ssh_key key) {
    unsigned char* hash = nullptr;
    std::size_t len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) {
        return std::nullopt;
    }
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
    ssh_clean_pubkey_hash(&hash);
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    ssh_string_free_char(text);
    return out;
}

KeyPtr parse_public_key_line(std::string_view line) {
    const std::string type(next_word(line));
    const std::string blob(next_word(line));
    if (type.empty() || blob.empty()) return nullptr;
    const auto declared = ssh_key_type_from_name(type.c_str());
    if (declared == SSH_KEYTYPE_UNKNOWN) return nullptr;
    ssh_key raw = nullptr;
    if (ssh_pki_import_pubkey_base64(blob.c_str(), declared, &raw) != SSH_OK || raw == nullptr) {
        return nullptr;
    }
    // Owned from here on, so the mismatch return below frees the key.
    KeyPtr key(raw);
    if (ssh_key_type(key.get()) != declared) return nullptr;
    return key;
}

}  // namespace vc::libssh

#include "secrets/vault.hpp"

#include <map>
#include <mutex>
#include <string>

#include "secrets/credential_store.hpp"
#include "secrets/vault_file.hpp"

namespace vc {
namespace {

// Tier 1: one map for the whole process. Its mutex is held only while the map itself is
// read or changed, never while the credential store or the file is used.
class MemoryVault {
public:
    std::optional<SecretString> find(std::string_view key) {
        std::optional<SecretString> hit;
        guarded([&] {
            auto it = map_.find(key);
            if (it != map_.end()) hit = it->second;
        });
        return hit;
    }

    void put(std::string_view key, const SecretString& secret) {
        guarded([&] {
            // Assigning over an existing entry wipes its old text.
            auto it = map_.find(key);
            if (it != map_.end()) {
                it->second = secret;
            } else {
                map_.emplace(std::string(key), secret);
            }
        });
    }

    void erase(std::string_view key) {
        guarded([&] {
            auto it = map_.find(key);
            if (it != map_.end()) map_.erase(it);  // the secret wipes itself as it goes
        });
    }

    void clear() {
        guarded([&] { map_.clear(); });
    }

private:
    // A failure in the middle of a change leaves the map in doubt; from then on it is
    // skipped and the other tiers serve alone.
    template <class F>
    void guarded(F&& f) {
        std::lock_guard lock(mutex_);
        if (unusable_) return;
        try {
            f();
        } catch (...) {
            unusable_ = true;
        }
    }

    std::mutex mutex_;
    std::map<std::string, SecretString, std::less<>> map_;
    bool unusable_ = false;
};

MemoryVault& memory() {
    static MemoryVault vault;
    return vault;
}

// Makes the credential store agree with what the file says about `key`.
void align_credential_store(std::string_view key, const SecretString* in_file) {
    auto stored = credential_store::get_password(key);
    if (in_file == nullptr) {
        if (stored) credential_store::delete_entry(key);
    } else if (!stored || stored->view() != in_file->view()) {
        credential_store::set_password(key, *in_file);
    }
}

}  // namespace

std::optional<SecretString> SecretsVault::get_secret(std::string_view key) {
    if (auto hit = memory().find(key)) return hit;
    if (auto file = vault_file::read_disk_vault()) {
        auto it = file->find(key);
        const SecretString* in_file = it != file->end() ? &it->second : nullptr;
        align_credential_store(key, in_file);
        if (in_file == nullptr) return std::nullopt;
        memory().put(key, *in_file);
        return std::move(it->second);
    }
    if (auto stored = credential_store::get_password(key)) {
        memory().put(key, *stored);
        return stored;
    }
    return std::nullopt;
}

bool SecretsVault::has_secret(std::string_view key) {
    return get_secret(key).has_value();
}

Result<void> SecretsVault::store_secret(std::string_view key, const SecretString& secret) {
    memory().put(key, secret);
    // A pair the file cannot hold stays in memory only; an older value under the name must
    // not outlive it in the file.
    const bool fits_file = vault_file::encodable(key, secret);
    std::string why;
    const auto file = vault_file::update_disk_vault(
        [&](vault_file::SecretMap& map) {
            auto it = map.find(key);
            if (!fits_file) {
                if (it != map.end()) map.erase(it);
            } else if (it != map.end()) {
                it->second = secret;
            } else {
                map.emplace(std::string(key), secret);
            }
        },
        &why);
    bool lasting = fits_file && file == vault_file::Update::Written;
    if (!fits_file && file != vault_file::Update::NoReadableFile) {
        // The readable file does not hold the pair, so a keyring copy would be removed at the
        // next lookup anyway.
        credential_store::delete_entry(key);
    } else {
        const bool in_store = credential_store::set_password(key, secret);
        // Without a readable file the credential store is the lasting tier; with one, an
        // entry the file does not back is undone at the next lookup.
        lasting = lasting || (in_store && file == vault_file::Update::NoReadableFile);
    }
    if (lasting) return {};
    if (!fits_file) why = "the secret is not UTF-8 text";
    return make_error(
        "Failed to save the secret: the vault file could not be written and no credential store "
        "took it. It is kept only until the console is closed.",
        std::move(why));
}

Result<void> SecretsVault::delete_secret(std::string_view key) {
    memory().erase(key);
    bool was_in_file = false;
    const auto file = vault_file::update_disk_vault([&](vault_file::SecretMap& map) {
        auto it = map.find(key);
        if (it == map.end()) return;
        was_in_file = true;
        map.erase(it);
    });
    credential_store::delete_entry(key);
    if (file == vault_file::Update::OldFileStands && was_in_file) {
        return make_error(
            "Failed to delete the secret: the vault file could not be written, so it would "
            "return at the next start.");
    }
    return {};
}

TemporarySecret::TemporarySecret(std::string key, const SecretString& secret)
    : key_(std::move(key)) {
    memory().put(key_, secret);
}

TemporarySecret::~TemporarySecret() {
    memory().erase(key_);
}

void SecretsVault::clear_memory_for_testing() {
    memory().clear();
}

}  // namespace vc

/*
 * Merges what the start found, a store set aside, a vault problem or both, into one message. The
 * headline depends on which of them is present; the detail then gives each one's reason and where
 * its files went, the store's part before the vault's. With neither, there is no message.
 */
#include "app/start_notice.hpp"

namespace vc {

std::optional<StartupMessage> start_notice(const std::optional<SetAsideStore>& store,
                                           const std::optional<vault_file::StartCheck>& vault,
                                           const std::string& db_name) {
    if (!store && !vault) return std::nullopt;
    // Also false when there is no store, so it means "journal only" just where `store` is known to
    // be set.
    const bool whole_store = store && store->scope == SetAsideStore::Scope::Store;
    std::string text;
    if (store && vault) {
        text = whole_store ? "The saved data could not be read"
                           : "Some of the saved data could not be read";
    } else if (store) {
        text = whole_store ? "The saved data could not be read"
                           : "Recent changes to the saved data may be missing";
    } else {
        text = "The saved passwords could not be read";
    }

    std::string detail;
    if (store) {
        detail = store->reason;
        detail += whole_store
                      ? "\n\nThe console starts with an empty server list. The old files were "
                        "kept as:"
                      : "\n\nThe console starts with what " + db_name +
                            " holds; changes made since its last checkpoint may be missing. The "
                            "journal was kept as:";
        for (const auto& file : store->kept) detail += "\n" + file;
    }
    if (vault) {
        // The blank line is added only after a store part; a message about the vault alone begins
        // with its reason.
        if (!detail.empty()) detail += "\n\n";
        detail += vault->reason;
        // Without a kept path no file can be named, so the text tells instead that the vault is
        // neither read nor written.
        detail += vault->kept ? "\n\nThe passwords and passphrases saved in it may have to be "
                                "entered again. The old file was kept as:\n" +
                                    vault->kept->string()
                              : std::string(
                                    "\n\nSaved passwords and passphrases are not read "
                                    "from it, and new ones are not written to it.");
    }
    return StartupMessage{false, "Veltor Console", text, detail};
}

}  // namespace vc

#pragma once
// The one window in which the start tells what it found damaged or not the console's and kept
// aside: the store, its journal, the vault file. Everything in one place, so a user reads it
// all at once and learns where each file went.
#include <optional>

#include "app/run.hpp"
#include "secrets/vault_file.hpp"
#include "store/recovery.hpp"

namespace vc {

// Nothing when there is nothing to tell. `db_name` is the store's file name (data.db).
std::optional<StartupMessage> start_notice(const std::optional<SetAsideStore>& store,
                                           const std::optional<vault_file::StartCheck>& vault,
                                           const std::string& db_name);

}  // namespace vc

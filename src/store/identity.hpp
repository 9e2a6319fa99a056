#pragma once
// Telling a store the console wrote from another program's database, before anything in the
// file is changed: opening a file as the store adds tables and a column to it. Every store the
// console creates carries its application id in the file header (PRAGMA application_id);
// stores written before the id are known by their tables, which are exactly those of one of
// the console's schema versions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "util/result.hpp"

namespace vc {

// "VltC".
inline constexpr std::int32_t kStoreApplicationId = 0x566C7443;

// Why the database open on `db` (its file named `name` in the sentence) is not the console's;
// nothing when it is, or when it holds no table yet. Reads only; a failed read is an error.
Result<std::optional<std::string>> foreign_store(sqlite3* db, std::string_view name);

// The application id in the header of the database open on `db`.
Result<std::int32_t> application_id(sqlite3* db);

// One sentence for a database whose application id is another program's.
std::string foreign_id_reason(std::string_view name, std::int32_t id);

}  // namespace vc

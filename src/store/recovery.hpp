#pragma once
// Opening data.db at start-up without ever beginning an empty store over one that cannot be
// used. SQLite itself would: it reads a WAL journal whose header does not check as empty (and
// overwrites it with the next write), and deletes a journal that has no database beside it. So
// a database file or a journal it cannot use is first moved aside, as data.db.corrupt-{time}
// with its journal beside it as data.db.corrupt-{time}-wal (the pair SQLite opens together),
// and a fresh store is opened in its place.
#include <optional>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "util/result.hpp"

namespace vc {

struct SetAsideStore {
    std::string reason;             // why the files could not be used, one sentence
    std::vector<std::string> kept;  // where the database file and its journal are now
};

struct OpenedStore {
    Database db;
    std::optional<SetAsideStore> set_aside;
};

// Why the database at `path` or its journal (`path`-wal) cannot be used, or nothing when
// SQLite can read them (missing and empty files included). Reads only.
std::optional<std::string> unusable_store(const std::string& path);

// Database::open, after moving an unusable store aside (the new file is created 0600). Fails
// when the files cannot be moved or the store cannot be opened.
Result<OpenedStore> open_store(const std::string& path);

}  // namespace vc

#pragma once
// Opening data.db at start-up without ever beginning an empty store over one that cannot be
// used, and without changing a file the console did not write. SQLite itself would: it reads a
// WAL journal whose header does not check as empty (and overwrites it with the next write),
// drops every transaction after a damaged frame of the journal, deletes a journal that has no
// database beside it, and opening another program's database as the store adds the console's
// tables to it. So such files are first moved aside, as data.db.corrupt-{time} with the
// journal beside it as data.db.corrupt-{time}-wal (the pair SQLite opens together), and a
// fresh store is opened in their place. A journal whose header does not check holds nothing
// SQLite can use: it alone is moved aside, and data.db opens with what it holds.
#include <optional>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "util/result.hpp"

namespace vc {

struct SetAsideStore {
    enum class Scope {
        Store,    // data.db with its journal: the start begins with an empty store
        Journal,  // the journal alone: data.db opens as its last checkpoint left it
    };
    Scope scope = Scope::Store;
    std::string reason;             // why the files could not be used, one sentence
    std::vector<std::string> kept;  // where the files are now
};

struct OpenedStore {
    Database db;
    std::optional<SetAsideStore> set_aside;
};

struct UnusableStore {
    SetAsideStore::Scope scope = SetAsideStore::Scope::Store;
    std::string reason;
};

// What of the database at `path` and its journal (`path`-wal) cannot be used or is not the
// console's, or nothing when SQLite can read them as the store (missing and empty files
// included). Reads only.
std::optional<UnusableStore> unusable_store(const std::string& path);

// Database::open, after moving what cannot be used aside (a new file is created 0600). Fails
// when the files cannot be moved or the store cannot be opened.
Result<OpenedStore> open_store(const std::string& path);

}  // namespace vc

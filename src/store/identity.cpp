#include "store/identity.hpp"

#include <cstdio>
#include <map>
#include <vector>

#include "store/db.hpp"
#include "store/sqlite.hpp"
#include "store/try.hpp"

namespace vc {
namespace {

// Each table's columns, "name type" in their order.
using Shape = std::map<std::string, std::vector<std::string>, std::less<>>;

Result<std::vector<std::string>> columns_of(sqlite3* db, std::string_view table) {
    VC_STORE_TRY_ASSIGN(stmt, sqlite::Statement::prepare(
                                  db, "SELECT name, type FROM pragma_table_info(?1) ORDER BY cid"));
    VC_STORE_TRY(stmt.bind_text(1, table));
    std::vector<std::string> columns;
    for (;;) {
        VC_STORE_TRY_ASSIGN(row, stmt.step());
        if (!row) break;
        VC_STORE_TRY_ASSIGN(name, stmt.column_text(0));
        VC_STORE_TRY_ASSIGN(type, stmt.column_text(1));
        columns.push_back(name + " " + type);
    }
    return columns;
}

// The schema objects of the file (SQLite's own excluded), as (type, name).
Result<std::vector<std::pair<std::string, std::string>>> objects_of(sqlite3* db) {
    VC_STORE_TRY_ASSIGN(
        stmt, sqlite::Statement::prepare(db,
                                         "SELECT type, name FROM sqlite_master WHERE name NOT "
                                         "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
    std::vector<std::pair<std::string, std::string>> objects;
    for (;;) {
        VC_STORE_TRY_ASSIGN(row, stmt.step());
        if (!row) break;
        VC_STORE_TRY_ASSIGN(type, stmt.column_text(0));
        VC_STORE_TRY_ASSIGN(name, stmt.column_text(1));
        objects.emplace_back(std::move(type), std::move(name));
    }
    return objects;
}

Result<Shape> shape_of(sqlite3* db) {
    VC_STORE_TRY_ASSIGN(objects, objects_of(db));
    Shape shape;
    for (const auto& [type, name] : objects) {
        if (type != "table") continue;
        VC_STORE_TRY_ASSIGN(columns, columns_of(db, name));
        shape.emplace(name, std::move(columns));
    }
    return shape;
}

// The tables of every schema version the console has written, made by its own migrations in
// a database in memory; empty only when that database could not be made.
const std::vector<Shape>& console_shapes() {
    static const std::vector<Shape> shapes = [] {
        std::vector<Shape> out;
        sqlite3* db = nullptr;
        if (sqlite3_open(":memory:", &db) == SQLITE_OK &&
            sqlite3_exec(db, kSchemaMigrationsTable, nullptr, nullptr, nullptr) == SQLITE_OK) {
            for (const char* migration : {kMigration0001, kMigration0002}) {
                if (sqlite3_exec(db, migration, nullptr, nullptr, nullptr) != SQLITE_OK) break;
                auto shape = shape_of(db);
                if (!shape) break;
                out.push_back(std::move(shape).value());
            }
        }
        sqlite3_close(db);
        return out;
    }();
    return shapes;
}

bool console_table_name(const std::string& name) {
    for (const auto& shape : console_shapes()) {
        if (shape.contains(name)) return true;
    }
    return false;
}

bool console_table(const std::string& name, const std::vector<std::string>& columns) {
    for (const auto& shape : console_shapes()) {
        const auto it = shape.find(name);
        if (it != shape.end() && it->second == columns) return true;
    }
    return false;
}

}  // namespace

Result<std::int32_t> application_id(sqlite3* db) {
    VC_STORE_TRY_ASSIGN(stmt, sqlite::Statement::prepare(db, "PRAGMA application_id"));
    VC_STORE_TRY_ASSIGN(row, stmt.step());
    if (!row) return 0;
    VC_STORE_TRY_ASSIGN(id, stmt.column_int64(0));
    return static_cast<std::int32_t>(id);
}

std::string foreign_id_reason(std::string_view name, std::int32_t id) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(id));
    return std::string(name) + " was written by another program (its application id is " + hex +
           ").";
}

Result<std::optional<std::string>> foreign_store(sqlite3* db, std::string_view name) {
    VC_STORE_TRY_ASSIGN(id, application_id(db));
    if (id == kStoreApplicationId) return std::optional<std::string>();
    if (id != 0) return std::optional<std::string>(foreign_id_reason(name, id));
    // Without the console's own tables to compare with, nothing can be told apart: every store
    // would seem foreign.
    if (console_shapes().empty()) {
        return make_error("The console's own tables could not be made for comparison");
    }
    // Written before the id, or by a program that sets none: the console's tables only, each
    // as one of its schema versions made it. No view or trigger is the console's either.
    VC_STORE_TRY_ASSIGN(objects, objects_of(db));
    for (const auto& [type, table] : objects) {
        if (type == "index") continue;
        bool ours = false;
        // A name the console never used is not looked into (a virtual table of a module this
        // build lacks cannot even list its columns).
        if (type == "table" && console_table_name(table)) {
            VC_STORE_TRY_ASSIGN(columns, columns_of(db, table));
            ours = console_table(table, columns);
        }
        if (!ours) {
            return std::optional<std::string>(std::string(name) +
                                              " was written by another program: its tables are "
                                              "not the console's.");
        }
    }
    return std::optional<std::string>();
}

}  // namespace vc

/*
 * Keeps the trusted host keys in an SQLite table and, when an SSH file is attached, mirrors them
 * there as known_hosts lines. A connection check compares a fingerprint through verify_host_key,
 * and trust_host_key stores the one accepted. The table holds fingerprints but the file needs the
 * full key, so note_presented_key holds recently read keys in memory until a trust call can use
 * one. The store's mutex guards the connection and those keys; the file has its own, taken second,
 * and never calls back into the store.
 */
#include "hostkeys/store.hpp"

#include "protocol/json_writer.hpp"
#include "protocol/time.hpp"
#include "store/try.hpp"

namespace vc {

// Writes straight into out as it goes, so each key has to be followed at once by its value, and
// end() comes last.
void KnownHostEntry::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("host");
    json::write_string(out, host);
    o.key("port");
    json::write_u64(out, port);
    o.key("key_type");
    json::write_string(out, key_type);
    o.key("fingerprint");
    json::write_string(out, fingerprint);
    o.key("first_seen");
    json::write_string(out, first_seen);
    o.key("last_seen");
    json::write_string(out, last_seen);
    o.end();
}

// Trusted becomes the bare string "Trusted"; the other results become an object with one key
// naming the case, such as {"NewHost":{"key_type":...,"fingerprint":...}}. The inner object has to
// be ended before the outer one.
void HostKeyVerificationResult::serialize(std::string& out) const {
    if (std::holds_alternative<Trusted>(value)) {
        json::write_string(out, "Trusted");
        return;
    }
    json::ObjectWriter tag(out);
    if (const auto* n = std::get_if<NewHost>(&value)) {
        tag.key("NewHost");
        json::ObjectWriter o(out);
        o.key("key_type");
        json::write_string(out, n->key_type);
        o.key("fingerprint");
        json::write_string(out, n->fingerprint);
        o.end();
    } else {
        // std::get throws when the variant holds something else, so a new alternative needs a
        // branch of its own above this one.
        const auto& m = std::get<Mismatch>(value);
        tag.key("Mismatch");
        json::ObjectWriter o(out);
        o.key("expected_fingerprint");
        json::write_string(out, m.expected_fingerprint);
        o.key("actual_fingerprint");
        json::write_string(out, m.actual_fingerprint);
        o.key("key_type");
        json::write_string(out, m.key_type);
        o.end();
    }
    tag.end();
}

Result<void> KnownHostsStore::close() {
    // Waits for a call that is using the connection under this lock, so it is not closed in the
    // middle of a statement.
    std::lock_guard lock(*mutex_);
    return conn_.close();
}

Result<KnownHostsStore> KnownHostsStore::open(std::string_view path) {
    VC_STORE_TRY_ASSIGN(conn, sqlite::open_connection(path));
    return KnownHostsStore(std::move(conn));
}

Result<void> KnownHostsStore::trust_host_key(std::string_view host, std::uint16_t port,
                                             std::string_view key_type,
                                             std::string_view fingerprint) const {
    // Read once, so a new row starts with first_seen equal to last_seen.
    const std::string now = to_rfc3339_offset(Timestamp::now());
    std::lock_guard lock(*mutex_);
    // The lambda gathers the failures of preparing, binding and running in one result, so a single
    // place below can put the same message in front of the cause.
    auto stored = [&]() -> Result<void> {
        // On a host and port already present, first_seen is left out of the SET list and keeps its
        // old value, while the key type, fingerprint and last_seen are replaced.
        VC_STORE_TRY_ASSIGN(
            stmt,
            sqlite::Statement::prepare(
                conn_.get(),
                "INSERT INTO known_hosts (host, port, key_type, fingerprint, first_seen, "
                "last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(host, port) DO UPDATE "
                "SET key_type = excluded.key_type, fingerprint = excluded.fingerprint, "
                "last_seen = excluded.last_seen"));
        VC_STORE_TRY(stmt.bind_text(1, host));
        VC_STORE_TRY(stmt.bind_int64(2, port));
        VC_STORE_TRY(stmt.bind_text(3, key_type));
        VC_STORE_TRY(stmt.bind_text(4, fingerprint));
        VC_STORE_TRY(stmt.bind_text(5, now));
        VC_STORE_TRY(stmt.bind_text(6, now));
        return stmt.run();
    }();
    if (!stored) return make_error("Failed to store known host key", stored.error().message);
    // The row is stored by now, so an error returned from here on concerns the file alone.
    if (!ssh_file_) return {};
    const auto seen = presented_->find(KnownHostsFile::host_pattern(host, port));
    // Only a key read from the server itself can be written; a fingerprint alone is kept in
    // the table, and the next connection test that reads a matching key writes its line.
    if (seen == presented_->end() || seen->second.fingerprint != fingerprint) return {};
    // Copied out because erasing the entry ends the life of what seen points to.
    const PresentedKey key = seen->second;
    presented_->erase(seen);
    // Skips rewriting the file when the exact line is already there.
    if (ssh_file_->contains(host, port, key.key_type, key.key_base64)) return {};
    return ssh_file_->add(host, port, key.key_type, key.key_base64);
}

// Entries are kept per lower-cased host and port, so a newer key for the same pair replaces the
// older one. Nothing is stored in the table or the file here; trust_host_key does that when the
// fingerprint it is given matches.
void KnownHostsStore::note_presented_key(std::string_view host, std::uint16_t port,
                                         PresentedKey key) const {
    std::lock_guard lock(*mutex_);
    // A handful of tests at a time at most; a stale entry is only ever replaced.
    if (presented_->size() >= 256) presented_->clear();
    (*presented_)[KnownHostsFile::host_pattern(host, port)] = std::move(key);
}

// Does not take the store's mutex, since it touches neither the connection nor the noted keys; the
// file object locks itself. Without an attached file, or with the line already present, it
// succeeds and writes nothing.
Result<void> KnownHostsStore::write_ssh_key(std::string_view host, std::uint16_t port,
                                            const PresentedKey& key) const {
    if (!ssh_file_ || ssh_file_->contains(host, port, key.key_type, key.key_base64)) return {};
    return ssh_file_->add(host, port, key.key_type, key.key_base64);
}

Result<std::optional<KnownHostEntry>> KnownHostsStore::find_known_host(std::string_view host,
                                                                        std::uint16_t port) const {
    std::lock_guard lock(*mutex_);
    VC_STORE_TRY_ASSIGN(stmt, sqlite::Statement::prepare(
                                  conn_.get(),
                                  "SELECT host, port, key_type, fingerprint, first_seen, last_seen "
                                  "FROM known_hosts WHERE host = ?1 AND port = ?2"));
    VC_STORE_TRY(stmt.bind_text(1, host));
    VC_STORE_TRY(stmt.bind_int64(2, port));
    VC_STORE_TRY_ASSIGN(row, stmt.step());
    // An unknown host is a success with an empty optional, which callers must tell apart from an
    // error.
    if (!row) return std::optional<KnownHostEntry>{};
    // Column numbers start at 0 and follow the SELECT list, while the bound parameters above start
    // at 1; changing the list means renumbering these reads.
    VC_STORE_TRY_ASSIGN(h, stmt.column_text(0));
    VC_STORE_TRY_ASSIGN(p, stmt.column_u16(1));
    VC_STORE_TRY_ASSIGN(key_type, stmt.column_text(2));
    VC_STORE_TRY_ASSIGN(fingerprint, stmt.column_text(3));
    VC_STORE_TRY_ASSIGN(first_seen, stmt.column_text(4));
    VC_STORE_TRY_ASSIGN(last_seen, stmt.column_text(5));
    return std::optional<KnownHostEntry>{KnownHostEntry{std::move(h), p, std::move(key_type),
                                                        std::move(fingerprint),
                                                        std::move(first_seen),
                                                        std::move(last_seen)}};
}

// Looks up the stored fingerprint and answers NewHost, Mismatch or Trusted. It never adds a row or
// replaces a key; the one thing it writes is last_seen, and that just on a match.
Result<HostKeyVerificationResult> KnownHostsStore::verify_host_key(
    std::string_view host, std::uint16_t port, std::string_view key_type,
    std::string_view fingerprint) const {
    std::lock_guard lock(*mutex_);
    std::string stored_type;
    std::string stored_fingerprint;
    {
        // The inner block destroys the SELECT statement before the UPDATE is prepared, so the two
        // values are moved to strings that outlive it.
        VC_STORE_TRY_ASSIGN(select, sqlite::Statement::prepare(
                                        conn_.get(),
                                        "SELECT key_type, fingerprint FROM known_hosts WHERE host "
                                        "= ?1 AND port = ?2"));
        VC_STORE_TRY(select.bind_text(1, host));
        VC_STORE_TRY(select.bind_int64(2, port));
        VC_STORE_TRY_ASSIGN(row, select.step());
        if (!row) {
            // Returns the presented key for the user's decision and stores nothing, so the same
            // host is new again until trust_host_key is called.
            return HostKeyVerificationResult{HostKeyVerificationResult::NewHost{
                std::string(key_type), std::string(fingerprint)}};
        }
        VC_STORE_TRY_ASSIGN(t, select.column_text(0));
        VC_STORE_TRY_ASSIGN(f, select.column_text(1));
        stored_type = std::move(t);
        stored_fingerprint = std::move(f);
    }
    // Only the fingerprint decides: a presented key type that differs from the stored one
    // still matches, and the stored type stays.
    if (stored_fingerprint != fingerprint) {
        // The expected fingerprint is the stored one and the actual one is what was presented; the
        // key type reported is the stored one. last_seen stays as it was.
        return HostKeyVerificationResult{HostKeyVerificationResult::Mismatch{
            std::move(stored_fingerprint), std::string(fingerprint), std::move(stored_type)}};
    }
    VC_STORE_TRY_ASSIGN(update, sqlite::Statement::prepare(
                                    conn_.get(),
                                    "UPDATE known_hosts SET last_seen = ?1 WHERE host = ?2 AND "
                                    "port = ?3"));
    VC_STORE_TRY(update.bind_text(1, to_rfc3339_offset(Timestamp::now())));
    VC_STORE_TRY(update.bind_text(2, host));
    VC_STORE_TRY(update.bind_int64(3, port));
    // If this update fails, the caller gets the error and not Trusted, even though the
    // fingerprints agreed.
    VC_STORE_TRY(update.run());
    return HostKeyVerificationResult{HostKeyVerificationResult::Trusted{}};
}

Result<std::vector<KnownHostEntry>> KnownHostsStore::list_known_hosts() const {
    std::lock_guard lock(*mutex_);
    // Sorted by host alone, so the entries of one host on several ports come in no promised order.
    VC_STORE_TRY_ASSIGN(stmt, sqlite::Statement::prepare(
                                  conn_.get(),
                                  "SELECT host, port, key_type, fingerprint, first_seen, last_seen "
                                  "FROM known_hosts ORDER BY host ASC"));
    std::vector<KnownHostEntry> entries;
    for (;;) {
        VC_STORE_TRY_ASSIGN(row, stmt.step());
        // The end of the rows ends the loop; an empty table gives an empty list, not an error.
        if (!row) break;
        VC_STORE_TRY_ASSIGN(host, stmt.column_text(0));
        VC_STORE_TRY_ASSIGN(port, stmt.column_u16(1));
        VC_STORE_TRY_ASSIGN(key_type, stmt.column_text(2));
        VC_STORE_TRY_ASSIGN(fingerprint, stmt.column_text(3));
        VC_STORE_TRY_ASSIGN(first_seen, stmt.column_text(4));
        VC_STORE_TRY_ASSIGN(last_seen, stmt.column_text(5));
        entries.push_back(KnownHostEntry{std::move(host), port, std::move(key_type),
                                         std::move(fingerprint), std::move(first_seen),
                                         std::move(last_seen)});
    }
    return entries;
}

Result<void> KnownHostsStore::remove_known_host(std::string_view host, std::uint16_t port) const {
    std::lock_guard lock(*mutex_);
    VC_STORE_TRY_ASSIGN(
        stmt, sqlite::Statement::prepare(conn_.get(),
                                         "DELETE FROM known_hosts WHERE host = ?1 AND port = ?2"));
    VC_STORE_TRY(stmt.bind_text(1, host));
    VC_STORE_TRY(stmt.bind_int64(2, port));
    // Deleting a row that does not exist is no error, so the steps below still run and can take
    // out a line that is in the file alone.
    VC_STORE_TRY(stmt.run());
    // Forgets the noted key as well; otherwise a later trust call with the same fingerprint could
    // write a key read before the removal.
    presented_->erase(KnownHostsFile::host_pattern(host, port));
    // The file comes last, so if the delete above fails, its line stays along with the row.
    if (ssh_file_) return ssh_file_->remove(host, port);
    return {};
}

}  // namespace vc

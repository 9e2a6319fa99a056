#pragma once
// Reading a write-ahead log (data.db-wal) the way SQLite's recovery reads it, to tell what
// opening the store would make of it. SQLite uses the frames up to the last commit before the
// first frame that does not check and treats every later one as never written: after a crash
// that drops only a torn last write, but a damaged frame in the middle silently drops every
// transaction committed after it. Such a log is told apart from a torn one by what follows the
// first bad frame: commit frames of the log's own generation (its salts) whose checksum holds
// against the frame before them were written whole, after it.
#include <cstdint>
#include <string>

namespace vc {

struct WalScan {
    enum class State {
        Missing,        // no file, or one too short to hold a header: nothing to recover
        HeaderDamaged,  // its header does not check: SQLite ignores every frame in it
        Usable,         // every committed frame is used (a torn or stale tail included)
        FrameDamaged,   // a frame that does not check stands before committed frames
        Unreadable,     // it could not be read; `error` says why
    };
    State state = State::Missing;
    std::uint64_t frames = 0;        // whole frames in the file
    std::uint64_t first_bad = 0;     // with FrameDamaged: the frame that does not check, from 1
    std::uint64_t lost_commits = 0;  // with FrameDamaged: commit frames after it
    std::string error;               // with Unreadable
};

// Reads only; the file is not locked, so it is for a log no connection has open.
WalScan scan_wal(const std::string& path);

}  // namespace vc

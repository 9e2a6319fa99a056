#include "store/wal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "util/unique_fd.hpp"

namespace vc {
namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kFrameHeaderSize = 24;
constexpr std::uint32_t kMagic = 0x377f0682;  // the low bit names the checksums' byte order
constexpr std::uint32_t kVersion = 3007000;

std::uint32_t big_endian(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint32_t little_endian(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[0]);
}

// SQLite's running checksum: pairs of 32-bit words, each added with the other sum, continued
// from `sum` (the header's, then each frame's in turn).
struct Checksum {
    bool big_endian_words = true;
    std::uint32_t s0 = 0;
    std::uint32_t s1 = 0;

    void add(const unsigned char* p, std::size_t size) {
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            s0 += (big_endian_words ? big_endian(p + i) : little_endian(p + i)) + s1;
            s1 += (big_endian_words ? big_endian(p + i + 4) : little_endian(p + i + 4)) + s0;
        }
    }
    bool matches(const unsigned char* stored) const {
        return s0 == big_endian(stored) && s1 == big_endian(stored + 4);
    }
};

// Reads exactly `size` bytes at the file's position; false at its end (a partial frame is no
// frame to SQLite either) or on an error, which `error` then holds.
bool read_exactly(int fd, unsigned char* out, std::size_t size, int& error) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

WalScan scan_wal(const std::string& path) {
    WalScan scan;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno != ENOENT) {
            scan.state = WalScan::State::Unreadable;
            scan.error = std::strerror(errno);
        }
        return scan;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        scan.state = WalScan::State::Unreadable;
        scan.error = "not a regular file";
        return scan;
    }
    int error = 0;
    const auto unreadable = [&] {
        scan.state = WalScan::State::Unreadable;
        scan.error = std::strerror(error);
        return scan;
    };
    std::array<unsigned char, kHeaderSize> header{};
    if (!read_exactly(fd.get(), header.data(), header.size(), error)) {
        return error != 0 ? unreadable() : scan;
    }

    // The checks SQLite makes before it uses the log at all: magic, format version, page size
    // and the checksum over the first 24 bytes.
    const std::uint32_t magic = big_endian(header.data());
    const std::uint32_t page_size = big_endian(header.data() + 8);
    Checksum sum{(magic & 1U) != 0};
    sum.add(header.data(), 24);
    if ((magic & ~1U) != kMagic || big_endian(header.data() + 4) != kVersion || page_size < 512 ||
        page_size > 65536 || (page_size & (page_size - 1)) != 0 ||
        !sum.matches(header.data() + 24)) {
        scan.state = WalScan::State::HeaderDamaged;
        return scan;
    }

    scan.state = WalScan::State::Usable;
    const unsigned char* salts = header.data() + 16;
    std::vector<unsigned char> frame(kFrameHeaderSize + page_size);
    // Each frame is checked against the checksum its predecessor carries, so a frame after a
    // damaged one still shows whether it was written whole by the same writer.
    std::array<unsigned char, 8> before{};
    std::memcpy(before.data(), header.data() + 24, before.size());
    while (read_exactly(fd.get(), frame.data(), frame.size(), error)) {
        ++scan.frames;
        Checksum own{sum.big_endian_words, big_endian(before.data()),
                     big_endian(before.data() + 4)};
        own.add(frame.data(), 8);
        own.add(frame.data() + kFrameHeaderSize, page_size);
        const bool checks = big_endian(frame.data()) != 0 &&
                            std::memcmp(frame.data() + 8, salts, 8) == 0 &&
                            own.matches(frame.data() + 16);
        std::memcpy(before.data(), frame.data() + 16, before.size());
        if (scan.first_bad == 0) {
            if (!checks) scan.first_bad = scan.frames;
        } else if (checks && big_endian(frame.data() + 4) != 0) {
            ++scan.lost_commits;
        }
    }
    if (error != 0) return unreadable();
    if (scan.lost_commits > 0) {
        scan.state = WalScan::State::FrameDamaged;
    } else {
        scan.first_bad = 0;
    }
    return scan;
}

}  // namespace vc

#pragma once
// A directory on a small tmpfs of its own (64 KiB) that a test fills up, so writes into it fail
// with "No space left on device". Needs root (the tests run as root here); mounted() says
// whether the mount worked, so a test can skip where it did not.
#include <filesystem>
#include <fstream>
#include <string>

#include "support/sshd_fixture.hpp"

namespace vc::test {

class FullDisk {
public:
    explicit FullDisk(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        mounted_ =
            run_local({"mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", dir_.string()})
                .exit_code == 0;
    }
    ~FullDisk() {
        if (mounted_) run_local({"umount", "-l", dir_.string()});
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return dir_; }
    void fill() const {
        std::ofstream out(dir_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && out; ++i) out << block << std::flush;
    }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
};

}  // namespace vc::test

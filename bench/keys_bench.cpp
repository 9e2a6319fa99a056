// Key discovery and generation in a throwaway HOME (never the real ~/.ssh).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "protocol/json_writer.hpp"
#include "ssh/error_catalog.hpp"
#include "ssh/keys.hpp"

namespace {

namespace fs = std::filesystem;

// Points HOME at a directory of its own for the object's lifetime. The path depends only on the
// process id, so two objects alive at once would share it and the first to go would delete the
// other's files.
class TempHome {
public:
    TempHome() {
        dir_ = fs::temp_directory_path() / ("vc-keys-bench-" + std::to_string(::getpid()));
        // An earlier process with the same id may have left its directory behind, and old keys in
        // it would change what is measured.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::setenv("HOME", dir_.c_str(), 1);
        ::unsetenv("USERPROFILE");
    }
    ~TempHome() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

void BM_DiscoverTwoKeys(benchmark::State& state) {
    // Must come before the keys are generated, since they are written below HOME.
    TempHome home;
    (void)vc::SshKeyManager::generate_key_pair("id_ed25519", "a", std::nullopt);
    (void)vc::SshKeyManager::generate_key_pair("id_rsa", "b", std::string_view("pw"));
    for (auto _ : state) benchmark::DoNotOptimize(vc::SshKeyManager::discover_keys());
}
BENCHMARK(BM_DiscoverTwoKeys);

void BM_GenerateKeyPair(benchmark::State& state) {
    TempHome home;
    // Arg(0) measures a key without a passphrase, Arg(1) one with.
    const bool with_passphrase = state.range(0) != 0;
    int n = 0;
    for (auto _ : state) {
        // The counter gives each pass a new name: k0, k1, k2 and so on.
        const std::string name = "k" + std::to_string(n++);
        auto r = vc::SshKeyManager::generate_key_pair(
            name, "bench", with_passphrase ? std::optional<std::string_view>("pw") : std::nullopt);
        if (!r) state.SkipWithError(r.error().message.c_str());
        // Deleting both halves of the pair is kept off the clock, and it stops .ssh from growing
        // as the iterations add up.
        state.PauseTiming();
        fs::remove(home.dir() / ".ssh" / name);
        fs::remove(home.dir() / ".ssh" / (name + ".pub"));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GenerateKeyPair)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DiagnosticJson(benchmark::State& state) {
    // Built once outside the loop, so only the JSON writing is timed.
    const auto e = vc::SshDiagnosticError::host_key_mismatch(
        "db1.example", "SHA256:OpX0KNw5HSC5L+V3+4zqDvlDAsBvzoGNCyCfFvq3pts",
        "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    for (auto _ : state) benchmark::DoNotOptimize(vc::json::to_json(e));
}
BENCHMARK(BM_DiagnosticJson);

}  // namespace

// vc-test-sshd: the loopback sshd of the C++ tests, for the browser tests. It starts the fixture
// (`--slots N` adds N slots: ports of their own, each with its own stand-in directory), prints
// one JSON line describing it, then serves small requests on standard input, one per line:
//   create-user PASSWORD   a throwaway account; answers {"user": NAME}
//   delete-user NAME       answers {"ok": true}
// It stops the server (and removes the accounts it made) when its input ends.
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "support/sshd_fixture.hpp"

namespace {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
    using vc::test::SshdFixture;
    using vc::test::SshUser;
    if (argc == 3 && std::string(argv[1]) == "--slots") {
        const int count = std::atoi(argv[2]);
        if (count < 1 || count > SshdFixture::kMaxSlots) {
            std::cerr << "vc-test-sshd: --slots takes 1 to " << SshdFixture::kMaxSlots << std::endl;
            return 2;
        }
        SshdFixture::set_slot_count(count);
    } else if (argc != 1) {
        std::cerr << "usage: vc-test-sshd [--slots N]" << std::endl;
        return 2;
    }
    auto& f = SshdFixture::get();
    const std::string host_pub = f.dir() + "/keys/host_ed25519.pub";
    const auto fp = vc::test::run_local({"ssh-keygen", "-lf", host_pub});

    nlohmann::json slots = nlohmann::json::array();
    for (const auto& slot : f.slots()) {
        slots.push_back({{"port", slot.port}, {"stub_dir", slot.stub_dir}});
    }
    nlohmann::json info = {
        {"host", "127.0.0.1"},
        {"port", f.port()},
        {"dir", f.dir()},
        {"bin_dir", f.bin_dir()},
        {"stub_dir", f.stub_dir()},
        {"slots", slots},
        {"known_hosts", f.known_hosts()},
        {"home", env_or_empty("HOME")},
        {"runtime_dir", env_or_empty("XDG_RUNTIME_DIR")},
        {"host_key_pub", host_pub},
        {"host_key_fingerprint_line", fp.out},
        {"users",
         {{"password",
           {{"username", SshdFixture::username(SshUser::Password)}, {"password", f.password()}}},
          {"key",
           {{"username", SshdFixture::username(SshUser::Key)},
            {"key_path", f.key_path(SshUser::Key)}}},
          {"passphrase_key",
           {{"username", SshdFixture::username(SshUser::PassphraseKey)},
            {"key_path", f.key_path(SshUser::PassphraseKey)},
            {"passphrase", f.passphrase()}}}}},
    };
    // The accounts like real servers', by the name a test asks for ("fish", "busybox_tools").
    for (const auto& [kind, user] :
         std::vector<std::pair<const char*, SshUser>>{{"dash", SshUser::Dash},
                                                      {"zsh", SshUser::Zsh},
                                                      {"fish", SshUser::Fish},
                                                      {"tcsh", SshUser::Tcsh},
                                                      {"csh", SshUser::Csh},
                                                      {"ash", SshUser::Ash},
                                                      {"chatty", SshUser::Chatty},
                                                      {"busybox_tools", SshUser::BusyboxTools},
                                                      {"exec_sh", SshUser::ExecSh},
                                                      {"exec_zsh", SshUser::ExecZsh}}) {
        info["users"][kind] = {{"username", SshdFixture::username(user)},
                               {"key_path", f.key_path(user)},
                               {"login_shell", SshdFixture::login_shell(user)}};
    }
    // root, for what differs with that account (its home is /root); it logs in with the key.
    info["users"]["root"] = {{"username", SshdFixture::username(SshUser::Root)},
                             {"key_path", f.key_path(SshUser::Root)}};
    info["chatter_lines"] = SshdFixture::chatter_lines();
    std::cout << info.dump() << std::endl;

    std::set<std::string> made;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "create-user" && !arg.empty()) {
            const std::string name = SshdFixture::create_user(arg);
            made.insert(name);
            std::cout << nlohmann::json{{"user", name}}.dump() << std::endl;
        } else if (verb == "delete-user" && made.count(arg) != 0) {
            SshdFixture::delete_user(arg);
            made.erase(arg);
            std::cout << nlohmann::json{{"ok", true}}.dump() << std::endl;
        } else {
            std::cout << nlohmann::json{{"error", "unknown request"}}.dump() << std::endl;
        }
    }
    for (const auto& name : made) SshdFixture::delete_user(name);
    return 0;
}

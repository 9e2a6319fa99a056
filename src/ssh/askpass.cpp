/*
 * Serves ssh's password and passphrase prompts from this process. create() makes a private
 * directory with a listening socket and a script that runs the helper, then hands accepting to one
 * background thread. There each connection passes a uid check, sends one request byte and gets its
 * reply, while the chain of accepts continues. The AskpassScript and the pending handlers share
 * one state object, whose mutex lets remove() on the caller's thread withdraw the secrets while
 * the background thread may be answering. A separate sweep deletes directories whose process has
 * gone.
 */
#include "ssh/askpass.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "ssh/askpass_client.hpp"
#include "ssh/quote.hpp"

namespace vc {
namespace asio = boost::asio;
using asio::local::stream_protocol;

namespace {

// Answers every askpass socket of the process. The sockets live independently of the caller's
// own event loop (the command line is prepared synchronously), so they get one small thread.
class AskpassServer {
public:
    static AskpassServer& instance() {
        // Never destroyed: the thread may still sit in its event loop while the process exits.
        static auto* server = new AskpassServer();
        return *server;
    }
    asio::io_context& io() { return io_; }

private:
    // The guard counts as outstanding work, so run() does not return while no socket is waiting.
    // The thread starts in the body, after both members exist.
    AskpassServer() : guard_(io_.get_executor()) {
        std::thread([this] { io_.run(); }).detach();
    }
    // Must stay declared before guard_, which is built from its executor.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

// Gives an empty string when the variable is unset, empty or does not name an existing directory,
// so the caller needs only one test.
std::string runtime_base(const char* var) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0') return {};
    struct stat st {};
    if (::stat(v, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return v;
}

constexpr std::string_view kDirPrefix = "vc-askpass-";

// Where askpass directories go, in order of preference.
std::vector<std::string> askpass_bases() {
    // With XDG_RUNTIME_DIR unset and TMPDIR=/var/tmp this yields /var/tmp, then /tmp. The list is
    // never empty, since /tmp is added without a check.
    std::vector<std::string> bases;
    for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        if (auto b = runtime_base(var); !b.empty()) bases.push_back(std::move(b));
    }
    bases.emplace_back("/tmp");
    return bases;
}

bool write_file_exclusive(const std::string& path, const std::string& text) {
    // O_EXCL makes the open fail if anything already has this name, a symbolic link included, so
    // an existing file is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return false;
    // The umask may have taken bits from the mode given to open; ssh must be able to execute the
    // file.
    bool ok = ::fchmod(fd, 0700) == 0;
    const char* p = text.data();
    std::size_t left = text.size();
    while (ok && left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, or the loop could spin without progress.
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    // close can report a write error that came late, so its result counts too.
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

std::string random_uuid_v4() {
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof(b)) {
        // getrandom may return fewer bytes than asked or be interrupted; the loop goes on from
        // where it stopped.
        const ssize_t n = ::getrandom(b + got, sizeof(b) - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no randomness at all: nothing sensible to go on with
        }
        got += static_cast<std::size_t>(n);
    }
    // The version goes in the high four bits of byte 6 and the variant in the top two of byte 8:
    // 0xAB becomes 0x4B, and 0xFF becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
        // hyphens, the 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0F]);
    }
    return out;
}

std::string askpass_helper_path() {
    if (const char* v = std::getenv("VC_ASKPASS_HELPER"); v != nullptr && *v != '\0') return v;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "vc-askpass";
    return (exe.parent_path() / "vc-askpass").string();
}

namespace detail {
// Held through shared_ptr by the script object and by every pending handler, so it stays alive
// until the last of them finishes, even after the AskpassScript is gone.
struct AskpassState {
    explicit AskpassState(asio::io_context& io) : acceptor(io) {}
    std::string dir, script, socket;
    stream_protocol::acceptor acceptor;
    std::mutex mu;
    AskpassSecrets secrets;  // guarded by mu
    bool removed = false;    // guarded by mu
    // Raised on the server thread and read from the caller's, hence atomic.
    std::atomic<int> answers{0};

    // The files go before the directory because rmdir removes only an empty one. Empty names are
    // skipped, so this also works after a create() that stopped halfway.
    void remove_files() noexcept {
        if (!script.empty()) ::unlink(script.c_str());
        if (!socket.empty()) ::unlink(socket.c_str());
        if (!dir.empty()) ::rmdir(dir.c_str());
    }
};
}  // namespace detail
using Impl = detail::AskpassState;

namespace {

void accept_next(const std::shared_ptr<Impl>& impl);

// The secret for a request byte of the helper (askpass::kAskPassword / kAskPassphrase).
const SecretString* secret_for(const AskpassSecrets& secrets, char request) {
    const auto* password = secrets.password ? &*secrets.password : nullptr;
    if (request != askpass::kAskPassphrase) return password;
    return secrets.passphrase ? &*secrets.passphrase : password;
}

void reply(const std::shared_ptr<Impl>& impl, const std::shared_ptr<stream_protocol::socket>& sock,
           char request) {
    auto text = std::make_shared<SecretString>();
    {
        // Covers the check and the copy, so remove() cannot wipe the secret halfway through. The
        // slow write happens after the lock is released, from the private copy.
        std::lock_guard lock(impl->mu);
        if (impl->removed) return;
        const SecretString* secret = secret_for(impl->secrets, request);
        if (secret == nullptr) return;  // closing without "+" is a refusal
        std::string joined = "+";
        joined.append(secret->view());
        *text = SecretString(joined);
        // Writing through volatile keeps the compiler from dropping stores to a string that is
        // about to die.
        volatile char* p = joined.data();
        for (std::size_t i = 0; i < joined.size(); ++i) p[i] = 0;
    }
    // The handler holds text and sock because the write finishes after this function returns; the
    // buffer must live until then.
    asio::async_write(*sock, asio::buffer(text->data(), text->size()),
                      [impl, sock, text](const boost::system::error_code& ec, std::size_t) {
                          if (!ec) ++impl->answers;
                          boost::system::error_code ignored;
                          // The helper reads until end of stream, so it would keep waiting if the
                          // connection stayed open after the secret.
                          sock->shutdown(stream_protocol::socket::shutdown_both, ignored);
                          sock->close(ignored);
                      });
}

void answer(const std::shared_ptr<Impl>& impl, stream_protocol::socket peer) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    // The kernel supplies these credentials, not the peer. Any other uid is dropped, root included
    // unless this process runs as root; returning destroys the socket, which the helper sees as a
    // refusal.
    if (::getsockopt(peer.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        cred.uid != ::geteuid()) {
        return;
    }
    auto sock = std::make_shared<stream_protocol::socket>(std::move(peer));
    auto request = std::make_shared<char>(askpass::kAskPassword);
    asio::async_read(*sock, asio::buffer(request.get(), 1),
                     [impl, sock, request](const boost::system::error_code& ec, std::size_t) {
                         if (ec) return;  // the peer went away without asking
                         reply(impl, sock, *request);
                     });
}

void accept_next(const std::shared_ptr<Impl>& impl) {
    impl->acceptor.async_accept(
        [impl](const boost::system::error_code& ec, stream_protocol::socket peer) {
            if (ec) return;  // closed: the script was removed
            answer(impl, std::move(peer));
            // Starts the next accept at once, as answer() only begins a read and does not wait for
            // it.
            accept_next(impl);
        });
}

}  // namespace

AskpassScript::AskpassScript(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moved-from object is left with a null impl_, which remove() accepts; path(), directory(),
// answers() and environment() must not be called on it.
AskpassScript::AskpassScript(AskpassScript&&) noexcept = default;
AskpassScript& AskpassScript::operator=(AskpassScript&& o) noexcept {
    // Without this test a self-assignment would remove the very script it should keep.
    if (this != &o) {
        remove();
        impl_ = std::move(o.impl_);
    }
    return *this;
}
AskpassScript::~AskpassScript() {
    remove();
}

const std::string& AskpassScript::path() const noexcept {
    return impl_->script;
}
const std::string& AskpassScript::directory() const noexcept {
    return impl_->dir;
}
int AskpassScript::answers() const noexcept {
    return impl_->answers.load();
}

std::vector<std::pair<std::string, std::string>> AskpassScript::environment() const {
    return {
        {"SSH_ASKPASS", impl_->script}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", "dummy:0"}};
}

void AskpassScript::remove() noexcept {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->mu);
        // impl_ stays set after removal, so the flag, not the pointer, makes later calls harmless
        // and path() keeps working.
        if (impl_->removed) return;
        impl_->removed = true;
        impl_->secrets.password.reset();  // each wipes itself as it goes
        impl_->secrets.passphrase.reset();
    }
    impl_->remove_files();
    try {
        // The acceptor belongs to the server thread, so it is closed there. Closing ends the
        // pending accept with an error, which stops the chain and releases its hold on the state.
        // Posting may throw, and this function is noexcept.
        asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
            boost::system::error_code ignored;
            impl->acceptor.close(ignored);
        });
    } catch (...) {
    }
}

std::optional<AskpassScript> AskpassScript::create(SecretString secret) {
    AskpassSecrets secrets;
    // Copy first, move second: the other order would copy from an emptied secret.
    secrets.passphrase = secret;
    secrets.password = std::move(secret);
    return create(std::move(secrets));
}

std::optional<AskpassScript> AskpassScript::create(AskpassSecrets secrets) {
    const std::string helper = askpass_helper_path();
    // Checked before anything is created, so a missing helper leaves nothing to clean up.
    if (::access(helper.c_str(), X_OK) != 0) return std::nullopt;

    auto& server = AskpassServer::instance();
    auto impl = std::make_shared<Impl>(server.io());
    impl->secrets = std::move(secrets);
    AskpassScript script(impl);  // from here on every failure cleans up through the destructor

    const std::string uuid = random_uuid_v4();
    // Takes the first base where both the directory and the socket can be made.
    for (const auto& base : askpass_bases()) {
        // The owner's pid in the name lets a later start tell a crashed run's leftovers apart.
        std::string templ = base + "/" + std::string(kDirPrefix) + std::to_string(::getpid()) +
                            "-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) continue;  // mkdtemp makes it 0700
        impl->dir = templ;
        impl->socket = impl->dir + "/socket";
        boost::system::error_code ec;
        // The path must fit sun_path with its closing NUL. /tmp/vc-askpass-12345-abcdef/socket is
        // 35 characters; a very long base fails here and the next one is tried.
        if (impl->socket.size() < sizeof(sockaddr_un{}.sun_path)) {
            impl->acceptor.open(stream_protocol(), ec);
            if (!ec) impl->acceptor.bind(stream_protocol::endpoint(impl->socket), ec);
            if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        } else {
            ec = make_error_code(boost::system::errc::filename_too_long);
        }
        if (ec) {
            boost::system::error_code ignored;
            // Closed so that the next base can open the acceptor again.
            impl->acceptor.close(ignored);
            ::unlink(impl->socket.c_str());
            ::rmdir(impl->dir.c_str());
            // An empty dir after the loop means that no base worked.
            impl->dir.clear();
            impl->socket.clear();
            continue;
        }
        break;
    }
    if (impl->dir.empty()) return std::nullopt;

    // Recorded before writing, so the destructor also removes a partly written file.
    // remove_stale_askpass_dirs() recognises the script by this prefix and ending, so change them
    // together.
    impl->script = impl->dir + "/vc_askpass_" + uuid + ".sh";
    const std::string text =
        "#!/bin/sh\nexec " + shell_quote(helper) + " " + shell_quote(impl->socket) + " \"$@\"\n";
    if (!write_file_exclusive(impl->script, text)) return std::nullopt;

    // A helper that connects before this runs waits in the listen backlog.
    asio::post(server.io(), [impl] { accept_next(impl); });
    return std::optional<AskpassScript>(std::move(script));
}

void remove_stale_askpass_dirs() {
    const uid_t me = ::geteuid();
    for (const auto& base : askpass_bases()) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(kDirPrefix, 0) != 0) continue;
            // vc-askpass-{pid}-XXXXXX
            const std::string rest = name.substr(kDirPrefix.size());
            const auto dash = rest.find('-');
            // For "4242-aB3xYz" the dash is at 4 and 11 - 4 - 1 = 6 characters follow it, as
            // mkdtemp makes them.
            if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 6) continue;
            const std::string pid_text = rest.substr(0, dash);
            // At most nine digits, so the largest value, 999999999, fits both stol and a 32-bit
            // pid_t.
            if (pid_text.find_first_not_of("0123456789") != std::string::npos ||
                pid_text.size() > 9) {
                continue;
            }
            const auto pid = static_cast<pid_t>(std::stol(pid_text));
            // Signal 0 only tests for existence. EPERM means the process lives under another user,
            // so ESRCH alone counts as gone; a reused pid keeps the directory for now.
            if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
            struct stat st {};
            const std::string dir = entry.path().string();
            // lstat does not follow a symbolic link, so a link with a matching name is skipped.
            if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
            // Only what an askpass directory holds goes; anything else keeps the directory.
            for (const auto& file : std::filesystem::directory_iterator(dir, ec)) {
                const std::string f = file.path().filename().string();
                const bool own = f == "socket" || (f.rfind("vc_askpass_", 0) == 0 &&
                                                   f.size() > 3 && f.ends_with(".sh"));
                if (own) ::unlink(file.path().c_str());
            }
            ::rmdir(dir.c_str());
        }
    }
}

}  // namespace vc

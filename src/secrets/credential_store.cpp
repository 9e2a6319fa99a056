#include "secrets/credential_store.hpp"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <libsecret/secret.h>

namespace vc::credential_store {
namespace {

constexpr const char* kService = "com.tamsolv.desktop";
// A desktop keyring answers in milliseconds; anything slower (a hung bus, an unlock prompt
// nobody answers) must not hold up a login.
constexpr std::chrono::milliseconds kTimeLimit{2000};

const SecretSchema* schema() {
    static const SecretSchema* s =
        secret_schema_new(kService, SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return s;
}

// Only talk to libsecret when a session bus is already there: without one GLib would try to
// autolaunch a bus daemon, which can hang or print to the terminal.
bool session_bus_present() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Cancels the call it guards once the time limit has passed.
class Deadline {
public:
    Deadline() : cancellable_(g_cancellable_new()), watcher_([this] { watch(); }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, kTimeLimit, [this] { return done_; })) {
            g_cancellable_cancel(cancellable_);
        }
    }

    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace

std::optional<SecretString> get_password(std::string_view account) {
    if (!session_bus_present()) return std::nullopt;
    const std::string name(account);
    Deadline deadline;
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(schema(), deadline.cancellable(), &error,
                                                  "service", kService, "account", name.c_str(),
                                                  nullptr);
    if (error) g_error_free(error);
    if (!password) return std::nullopt;
    SecretString secret{std::string_view(password)};
    secret_password_free(password);  // wipes libsecret's copy
    return secret;
}

void set_password(std::string_view account, const SecretString& secret) {
    if (!session_bus_present()) return;
    const std::string name(account);
    const std::string label = std::string(kService) + " " + name;
    Deadline deadline;
    GError* error = nullptr;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                               secret.empty() ? "" : secret.data(), deadline.cancellable(), &error,
                               "service", kService, "account", name.c_str(), nullptr);
    if (error) g_error_free(error);
}

void delete_entry(std::string_view account) {
    if (!session_bus_present()) return;
    const std::string name(account);
    Deadline deadline;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), deadline.cancellable(), &error, "service", kService,
                               "account", name.c_str(), nullptr);
    if (error) g_error_free(error);
}

}  // namespace vc::credential_store

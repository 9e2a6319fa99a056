#include "secrets/credential_store.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <libsecret/secret.h>

namespace vc::credential_store {
namespace {

constexpr const char* kService = "com.tamsolv.desktop";
// A desktop keyring answers in milliseconds; anything slower (a bus that accepts but never
// answers, an unlock prompt nobody answers) must not hold up a login.
constexpr std::chrono::milliseconds kTimeLimit{2000};

// Set once a call overran the limit: from then on the store counts as absent for the rest
// of the run instead of costing every lookup another wait.
std::atomic<bool> given_up{false};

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

bool usable() {
    return !given_up.load() && session_bus_present();
}

template <class T>
struct Call {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> result;
    GCancellable* cancellable = g_cancellable_new();
    ~Call() { g_object_unref(cancellable); }
};

// Runs `work` on a thread of its own and waits at most the time limit. libsecret does not
// honour cancellation everywhere (connecting to a bus that never answers waits for GDBus's
// own 25 s), so an overrunning call is left to finish on its own; everything it uses is
// owned by it and the shared call record.
template <class T>
std::optional<T> run_limited(std::function<std::optional<T>(GCancellable*)> work) {
    auto call = std::make_shared<Call<T>>();
    try {
        std::thread([call, work = std::move(work)] {
            auto result = work(call->cancellable);
            std::lock_guard lock(call->mutex);
            call->result = std::move(result);
            call->done = true;
            call->cv.notify_one();
        }).detach();
    } catch (...) {
        return std::nullopt;  // no thread: treat as absent
    }
    std::unique_lock lock(call->mutex);
    if (!call->cv.wait_for(lock, kTimeLimit, [&] { return call->done; })) {
        given_up.store(true);
        g_cancellable_cancel(call->cancellable);
        return std::nullopt;
    }
    return std::move(call->result);
}

}  // namespace

bool gave_up() {
    return given_up.load();
}

std::optional<SecretString> get_password(std::string_view account) {
    if (!usable()) return std::nullopt;
    return run_limited<SecretString>([name = std::string(account)](GCancellable* cancellable) {
        GError* error = nullptr;
        gchar* password = secret_password_lookup_sync(schema(), cancellable, &error, "service",
                                                      kService, "account", name.c_str(), nullptr);
        if (error) g_error_free(error);
        std::optional<SecretString> secret;
        if (password) {
            secret.emplace(std::string_view(password));
            secret_password_free(password);  // wipes libsecret's copy
        }
        return secret;
    });
}

bool set_password(std::string_view account, const SecretString& secret) {
    if (!usable()) return false;
    // The store takes C strings: a NUL would cut the secret short, and a shortened copy must
    // not be found in place of the whole one.
    if (secret.view().find('\0') != std::string_view::npos) {
        delete_entry(account);
        return false;
    }
    return run_limited<bool>([name = std::string(account), secret](GCancellable* cancellable) {
               const std::string label = std::string(kService) + " " + name;
               GError* error = nullptr;
               const gboolean stored = secret_password_store_sync(
                   schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                   secret.empty() ? "" : secret.data(), cancellable, &error, "service", kService,
                   "account", name.c_str(), nullptr);
               if (error) g_error_free(error);
               return stored ? std::optional<bool>(true) : std::nullopt;
           })
        .value_or(false);
}

bool delete_entry(std::string_view account) {
    if (!usable()) return false;
    return run_limited<bool>([name = std::string(account)](GCancellable* cancellable) {
               GError* error = nullptr;
               // FALSE without an error only means there was nothing to delete.
               secret_password_clear_sync(schema(), cancellable, &error, "service", kService,
                                          "account", name.c_str(), nullptr);
               const bool answered = error == nullptr;
               if (error) g_error_free(error);
               return answered ? std::optional<bool>(true) : std::nullopt;
           })
        .value_or(false);
}

}  // namespace vc::credential_store

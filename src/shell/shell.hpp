#pragma once
// The platform-neutral face of the desktop shell. The rest of the program sees only this:
// run the loop, hop to the UI thread, evaluate a script in the page, present the window,
// hand an address to the system. All toolkit and web-view calls live in one backend.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace vc::shell {

struct WindowConfig {
    std::string label = "main";
    std::string title = "Veltor Console";
    int width = 1280;
    int height = 800;
    int min_width = 1024;
    int min_height = 640;
    bool dark_frame = true;
};

struct ShellConfig {
    std::string identifier = "com.tamsolv.desktop";
    WindowConfig window;
    const AssetTable* assets = nullptr;
    // Scripts added to every page at document start, in order, after the bridge itself.
    std::vector<std::string> extra_scripts;
};

// What a page message carries besides its text.
struct PageOrigin {
    std::string window_label;
    bool app_origin = false;  // the page was loaded from the app's own scheme
};

enum class MessageKind { Warning, Error };

class Shell {
public:
    virtual ~Shell() = default;

    // Creates the window, calls `setup` once on the UI thread after it exists, then runs the
    // event loop until the window is closed or the process is asked to end (SIGTERM, SIGINT).
    // Returns the exit status.
    virtual int run(std::function<void()> setup) = 0;
    // Runs `fn` on the UI thread. Callable from any thread, also before run().
    virtual void dispatch(std::function<void()> fn) = 0;
    // UI thread only.
    virtual void eval(std::string script) = 0;
    // UI thread only: runs `body` as the body of an async function in the page, in which the
    // string `text` is the argument `text`; `done` is called on the UI thread once it has
    // finished, including a promise it returned, or has failed, or the page went away. Data
    // goes as the argument, not inside `body`: the engine then takes it as a string instead of
    // compiling it as script.
    virtual void eval_async(std::string body, std::string text, std::function<void()> done) = 0;
    virtual void present() = 0;
    // A message window over the main window (UI thread). An error is modal and returns once
    // the user has closed it, or at once when the process has been asked to end; a warning
    // returns at once and stays until the user closes it.
    virtual void show_message(MessageKind kind, const std::string& title, const std::string& text,
                              const std::string& detail) = 0;
    virtual void open_external(const std::string& uri) = 0;
    // Every message the page posts to the bridge, on the UI thread.
    virtual void on_message(std::function<void(std::string_view text, const PageOrigin&)> fn) = 0;
    // A new document starts loading in the window (its listeners are gone).
    virtual void on_page_reset(std::function<void()> fn) = 0;
    virtual void quit() = 0;

    // The window as the toolkit sees it (UI thread), for checks and diagnosis.
    struct WindowState {
        std::string title;
        int inner_width = 0;
        int inner_height = 0;
        bool visible = false;
    };
    virtual WindowState window_state() = 0;
};

// The GTK 3 + WebKitGTK backend. Initialises the toolkit; absent when there is no display.
std::unique_ptr<Shell> make_gtk_shell(ShellConfig config);

// The app scheme's origin, as pages see it.
inline constexpr std::string_view kAppScheme = "vc";
inline constexpr std::string_view kAppOrigin = "vc://localhost";

}  // namespace vc::shell

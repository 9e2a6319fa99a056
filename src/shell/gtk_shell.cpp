// The GTK 3 + WebKitGTK backend of the shell: every toolkit and web-view call of the program.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/bridge_script.hpp"
#include "shell/navigation.hpp"
#include "shell/shell.hpp"

namespace vc::shell {

namespace {

// Hosts the app's pages in one WebKit view inside a GTK window and joins them to the rest of the
// program. run() builds the window, calls the caller's setup and stays in the main loop until
// request_end() is reached by a signal, by quit() or by the window's destruction. The page's files
// come from the asset table through a custom URI scheme, its messages arrive in on_script_message,
// and scripts go back through eval and eval_async. GTK calls belong on the main loop's thread, so
// work from another thread has to enter through dispatch. Once the window is destroyed window_ and
// view_ are null, and eval, eval_async, present and window_state test for that.
class GtkShell;

// Runs one function queued by dispatch and frees it: data is the heap copy made there, and the
// unique_ptr takes it over.
gboolean run_dispatched(gpointer data) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
    (*fn)();
    // The source must go after one run, because the function it points to is freed on return.
    return G_SOURCE_REMOVE;
}

// Decodes one image file and appends it to the list. Bytes that don't decode leave the list as it
// was, so callers can try several images and look only at whether the list is still null.
void add_icon(GList** list, const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        // The loader owns the pixbuf, so the list takes a reference of its own to keep the image
        // past the loader's release below.
        if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) {
            *list = g_list_append(*list, g_object_ref(pb));
        }
    } else {
        // gdk-pixbuf expects a loader to be closed before its last reference goes, on the failing
        // path too.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

// Its address is handed to GLib, GTK and WebKit as callback data, so the object must stay alive
// and in place for as long as their signals can fire.
class GtkShell final : public Shell {
public:
    explicit GtkShell(ShellConfig config) : config_(std::move(config)) {}
    ~GtkShell() override = default;

    // Returns only when the end was requested. Setup runs with the window built and the page load
    // already begun, but web view signals are delivered only while a loop iterates, so callbacks
    // that setup registers before running any loop are in place for the first page message.
    int run(std::function<void()> setup) override {
        // Asked to end, the console leaves its loop as when the window closes, so the caller's
        // orderly end (the stores closed) runs.
        for (int sig : {SIGTERM, SIGINT}) g_unix_signal_add(sig, &GtkShell::on_end_signal, this);
        create_window();
        if (setup) setup();
        // Setup may itself have led to the end, for example through a fatal message closed by
        // SIGTERM. No main loop ran then that could be quit, so the flag has to keep this one from
        // starting.
        if (!end_requested_) gtk_main();
        return 0;
    }

    // An Error blocks the caller until the dialog is answered, while a Warning returns at once and
    // leaves the dialog open. GTK takes the text and the detail as printf formats, hence the "%s":
    // a percent sign in a message would otherwise be read as a conversion.
    void show_message(MessageKind kind, const std::string& title, const std::string& text,
                      const std::string& detail) override {
        // A blocking dialog would hold up an end that is already under way.
        if (kind == MessageKind::Error && end_requested_) return;
        GtkWidget* dialog = gtk_message_dialog_new(
            window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            kind == MessageKind::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE,
            "%s", text.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        if (kind == MessageKind::Warning) {
            // The dialog is the signal's first argument, so gtk_widget_destroy can serve as the
            // handler directly and the dialog removes itself when answered.
            g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
            gtk_widget_show_all(dialog);
            return;
        }
        // Its own loop rather than gtk_dialog_run: an end signal must be able to close it.
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        // Published before the loop runs, so that request_end can find it and quit this loop.
        dialog_loop_ = loop;
        g_signal_connect(dialog, "response", G_CALLBACK(&GtkShell::on_dialog_response), loop);
        gtk_widget_show_all(dialog);
        g_main_loop_run(loop);
        // Cleared before the reference is dropped, or a later request_end would quit a freed loop.
        dialog_loop_ = nullptr;
        g_main_loop_unref(loop);
        gtk_widget_destroy(dialog);
    }

    // Queues fn for the main loop and returns without waiting, so it can be called from any
    // thread. The default priority puts it level with ordinary events instead of behind them, and
    // sources of equal priority run in the order they were added.
    void dispatch(std::function<void()> fn) override {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_dispatched,
                        new std::function<void()>(std::move(fn)), nullptr);
    }

    // Starts the script and asks for no result, so errors in it go unreported. After the window is
    // gone the script is dropped.
    void eval(std::string script) override {
        if (!view_) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // Runs body as the body of an async JavaScript function in which `text` is an argument, so the
    // text needs no quoting into the source. done is called whether the script succeeds or fails,
    // which lets a caller use it to release state.
    void eval_async(std::string body, std::string text, std::function<void()> done) override {
        // With no page left to wait for, done runs at once, inside this call. A caller must
        // therefore not hold a lock that done takes.
        if (!view_) {
            if (done) done();
            return;
        }
        // A GVariant string must be UTF-8; what is not is mended to U+FFFD rather than dropped.
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        // The variant takes over the string, so it is not freed here.
        g_variant_builder_add(&args, "{sv}", "text", g_variant_new_take_string(valid));
        // The callback is wrapped even when done is empty; on_async_done frees the wrapper and
        // tests the function inside.
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args),
            nullptr, nullptr, nullptr, &GtkShell::on_async_done,
            new std::function<void()>(std::move(done)));
    }

    void present() override {
        if (!window_) return;
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_window_deiconify(window_);
        gtk_window_present(window_);
    }

    // Launches whatever it is given and keeps a failure to itself. Which schemes may get here is
    // decided by the callers, through classify_navigation or is_external_scheme.
    void open_external(const std::string& uri) override {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err) && err) {
            g_error_free(err);
        }
    }

    void on_message(std::function<void(std::string_view, const PageOrigin&)> fn) override {
        on_message_ = std::move(fn);
    }
    void on_page_reset(std::function<void()> fn) override { on_reset_ = std::move(fn); }
    void quit() override { request_end(); }

    // The sizes are those of the view, so they match the page area and leave out the window frame.
    // After the window is destroyed the default state is returned.
    WindowState window_state() override {
        WindowState s;
        if (!window_) return s;
        const char* title = gtk_window_get_title(window_);
        s.title = title ? title : "";
        s.inner_width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
        s.inner_height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
        s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
        return s;
    }

private:
    // The order matters: the scheme, the scripts, the message handler and the view's signals must
    // be in place before the load starts, or the first page could miss them.
    void create_window() {
        if (config_.window.dark_frame) {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE,
                         nullptr);
        }
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(),
                                               &GtkShell::serve_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        // Pages of this scheme count as secure content, so WebKit doesn't treat them as mixed
        // content beside https.
        webkit_security_manager_register_uri_scheme_as_secure(security,
                                                              std::string(kAppScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(
            security, std::string(kAppScheme).c_str());
        // Downloads are announced by the context, not by the view.
        g_signal_connect(context, "download-started", G_CALLBACK(&GtkShell::on_download), this);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        add_script(content, window_bridge_script());
        add_script(content, std::string(link_handler_script()));
        for (const auto& s : config_.extra_scripts) add_script(content, s);
        const std::string handler(kMessageHandlerName);
        // Connected before the name is registered, so that no message can arrive without a
        // receiver. The signal's detail is the handler's name, giving
        // "script-message-received::vc".
        g_signal_connect(content, ("script-message-received::" + handler).c_str(),
                         G_CALLBACK(&GtkShell::on_script_message), this);
        webkit_user_content_manager_register_script_message_handler(content, handler.c_str());

        // The view starts with a floating reference that gtk_container_add takes over below. From
        // then on the window owns it and view_ is a plain pointer.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, nullptr));
        // The view holds its own reference to the content manager.
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        // Setting the variable is enough, even to an empty value, since g_getenv returns null only
        // when it is unset.
        webkit_settings_set_enable_developer_extras(settings, g_getenv("VC_DEVTOOLS") != nullptr);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // The page copies texts (commands, keys, addresses) to the clipboard.
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(&GtkShell::on_create), this);
        g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(&GtkShell::on_zoom), nullptr);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
        // The load starts the network and web processes, which take most of the time to the first
        // paint; they start up while the window, its icons and the setup hook are built here.
        const std::string start = std::string(kAppOrigin) + "/index.html";
        webkit_web_view_load_uri(view_, start.c_str());

        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, config_.window.title.c_str());
        gtk_window_set_default_size(window_, config_.window.width, config_.window.height);
        // The minimum is on the page area, so it is the inner size whatever the frame.
        gtk_widget_set_size_request(GTK_WIDGET(view_), config_.window.min_width,
                                    config_.window.min_height);
        set_icons();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        // Clears window_ and view_ when GTK destroys the widgets, however that comes about.
        g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_window_destroy), this);

        gtk_widget_show_all(GTK_WIDGET(window_));
        gtk_window_present(window_);
    }

    // Leaves whichever loop runs: a fatal message's, the main one, or (before the main loop
    // started) keeps it from starting.
    void request_end() {
        // Set first and never cleared. If only a dialog's loop is quit below, run() still learns
        // from the flag that the main loop must not start.
        end_requested_ = true;
        if (dialog_loop_) {
            g_main_loop_quit(dialog_loop_);
        } else if (gtk_main_level() > 0) {
            // gtk_main_quit is only valid while a main loop runs, hence the level test.
            gtk_main_quit();
        }
    }

    // GLib calls this from a running loop and not in signal context, so it may use GTK freely.
    // Staying installed, it also catches a second signal.
    static gboolean on_end_signal(gpointer data) {
        static_cast<GtkShell*>(data)->request_end();
        return G_SOURCE_CONTINUE;
    }

    // The pointers are cleared before the end is requested, so that calls made while the loops
    // unwind find null and not freed widgets.
    static void on_window_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        self->window_ = nullptr;
        self->view_ = nullptr;
        self->request_end();
    }

    static void on_dialog_response(GtkDialog*, gint, gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
    }

    // Scripts go into the top frame only, so a sub-frame doesn't get the bridge. The null lists
    // put no limit on the addresses they run for.
    static void add_script(WebKitUserContentManager* content, const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The content manager keeps its own reference.
        webkit_user_script_unref(script);
    }

    // Collects every icon that decodes, so the window system can choose among the sizes. With no
    // assets, or nothing that decodes, the window keeps the default icon.
    void set_icons() {
        if (!config_.assets) return;
        const AssetTable& t = *config_.assets;
        GList* icons = nullptr;
        for (std::size_t i = 0; i < t.icon_count; ++i) add_icon(&icons, decompress(t, t.icons[i]));
        // This also covers listed icons of which none could be decoded. Both keys are tried, and
        // each image found is added.
        if (!icons) {
            // No icon files in the build: the app image of the web app serves as the icon.
            for (const char* key : {"/icon.png", "/favicon.png"}) {
                if (const AssetEntry* e = find_asset(t, key)) add_icon(&icons, decompress(t, *e));
            }
        }
        if (icons) {
            gtk_window_set_icon_list(window_, icons);
            // The window holds its own references, so the list and the ones taken in add_icon are
            // released here.
            g_list_free_full(icons, g_object_unref);
        }
    }

    // Answers a request for an app address from the asset table. Each path finishes the request
    // exactly once, either with an error or with a response.
    static void serve_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        std::string path = raw_path ? raw_path : "";
        // Assets are looked up by bare path: "/index.html?a=1" is cut at index 11 and becomes
        // "/index.html".
        if (const auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
        std::optional<ServedAsset> asset;
        if (self->config_.assets) asset = serve_asset(*self->config_.assets, path);
        // An unknown path and a shell without assets end the same way, as not found.
        if (!asset) {
            GError* err =
                g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
            webkit_uri_scheme_request_finish_error(request, err);
            g_error_free(err);
            return;
        }
        // WebKit reads the stream after this function has returned, so the body moves to the heap
        // without a copy and is deleted by the GBytes when its last reference goes.
        auto* body = new std::string(std::move(asset->body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
        // The policy travels as a response header, and only for assets that carry one.
        if (asset->csp) {
            soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        // The request, the response and the stream hold references of their own; these three calls
        // drop only the local ones.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // Hands a page message to the registered callback together with where it came from.
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (!self->on_message_) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // The bridge script posts JSON text, so anything but a string is dropped.
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        PageOrigin origin;
        origin.window_label = self->config_.window.label;
        // The origin comes from the address the view shows now, never from the message, so a page
        // can't name its own origin. Permission checks build on this.
        const char* uri = webkit_web_view_get_uri(self->view_);
        origin.app_origin = uri && is_app_uri(uri);
        // The view passed on points into text, which is freed right after, so the callback must
        // copy whatever it keeps.
        self->on_message_(text ? std::string_view(text) : std::string_view(), origin);
        g_free(text);
    }

    // Takes back the wrapper made in eval_async. The script's value and error are both discarded:
    // only its completion counts, and done runs after a failure as well.
    static void on_async_done(GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* err = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &err)) {
            g_object_unref(value);
        }
        if (err) g_error_free(err);
        if (*done) (*done)();
    }

    // Returning FALSE leaves the decision to WebKit, which goes ahead; TRUE means it was settled
    // here. Responses, navigations and new windows all pass through.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Content the view can't display becomes a download, which then reaches on_download
            // and the save dialog.
            if (!webkit_response_policy_decision_is_mime_type_supported(rd)) {
                webkit_policy_decision_download(decision);
                return TRUE;
            }
            return FALSE;
        }
        auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nd);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        const std::string target = uri ? uri : "";
        // Sub-frames and object URLs of the page itself (downloads of generated files).
        if (target.rfind("blob:", 0) == 0 || target.rfind("data:", 0) == 0) {
            // In a new window such an address is not let through here; classify_navigation finds
            // no scheme it knows and it is refused.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        }
        // Only a navigation in place may load an app page. An app address meant for a new window
        // matches neither branch and ends in the ignore below.
        const Navigation nav = classify_navigation(target);
        if (nav == Navigation::Load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            return FALSE;
        }
        // Only what the user asked for leaves the app: a frame or a script that navigates away
        // on its own is refused rather than opening the system's browser.
        if (nav == Navigation::OpenExternal && webkit_navigation_action_is_user_gesture(action)) {
            self->open_external(target);
        }
        // Also reached after the address went to the system's handler: the view itself must not
        // follow it.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        // New windows are decided in decide-policy (external handler or refused); never here.
        return nullptr;
    }

    // Page zoom is off whatever asks for it (Ctrl+wheel, Ctrl+plus/minus, a script); the page
    // still receives those keys and wheel events itself.
    static void on_zoom(WebKitWebView* view, GParamSpec*, gpointer) {
        // Setting the level raises this signal again; the comparison ends that recursion on the
        // second call.
        if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
    }

    // Each new load, the first one and reloads included, tells the owner that state kept for the
    // previous page is void.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (event == WEBKIT_LOAD_STARTED && self->on_reset_) self->on_reset_();
    }

    static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        g_signal_connect(download, "decide-destination",
                         G_CALLBACK(&GtkShell::on_decide_destination), data);
    }

    // Asks where to save and blocks in the dialog's own loop, during which other events and
    // dispatched functions still run. Closing the dialog in any way but Save cancels the download.
    static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested,
                                          gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            "Save File", self->window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
            GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        if (suggested) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested);
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
            // The dialog has already asked about replacing an existing file; without this WebKit
            // would fail the download over it.
            webkit_download_set_allow_overwrite(download, TRUE);
            webkit_download_set_destination(download, uri);
            g_free(uri);
        } else {
            webkit_download_cancel(download);
        }
        gtk_widget_destroy(dialog);
        return TRUE;
    }

    ShellConfig config_;
    // Set once by request_end; run() and show_message read it.
    bool end_requested_ = false;
    // The loop of the blocking message being shown, null otherwise. It is borrowed: show_message
    // owns the reference.
    GMainLoop* dialog_loop_ = nullptr;
    // Both widget pointers are borrowed from GTK and become null in on_window_destroy.
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // Empty until registered; messages that arrive before that are dropped.
    std::function<void(std::string_view, const PageOrigin&)> on_message_;
    std::function<void()> on_reset_;
};

}  // namespace

// Returns null when GTK can't start, as without a display, so the caller must test the result. The
// program name is set before GTK starts because GTK takes the window class from it.
std::unique_ptr<Shell> make_gtk_shell(ShellConfig config) {
    g_set_prgname(config.identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    return std::make_unique<GtkShell>(std::move(config));
}

}  // namespace vc::shell

/*
 * Runs one GTK window around a WebKit view that shows pages served from the application's own
 * scheme. The builder prepares folders and the instance lock; run() then builds the view, runs the
 * setup hook, loads the page and enters the main loop. Commands arrive as script messages or as
 * messages from the web-process extension, meet in acceptChannelMessage and go on to dispatch.
 * Their answers return through a Responder that hops to the main thread. Every way of quitting
 * meets in beginExit, which races an exit thread against a deadline.
 */
#include "Application.h"

#include "BinaryAnswers.h"
#include "BinaryReadMessages.h"
#include "CommandChannelScript.h"
#include "EmbeddedAssets.h"
#include "FrameworkCommands.h"
#include "JsonReader.h"
#include "Opener.h"
#include "PagePainting.h"
#include "RenderFolder.h"
#include "SingleInstance.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessarine::platform {

namespace {

bool isAppUri(const char* uri) {
    if (uri == nullptr) return false;
    const std::string prefix = std::string(kAppOrigin) + "/";
    return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// Answers on the main thread through WebKit's reply object; a reply for a
// page that has gone (reload, exit) is dropped by WebKit.
class ScriptReplyResponder final : public Responder {
public:
    // Takes its own references because the answer may come long after the signal handler has
    // returned. The destructor gives them back.
    ScriptReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    // May run on whichever thread drops the last reference. The members are copied to locals
    // because the object is gone by the time the job runs. An answer still queued holds references
    // of its own, so the order of the two jobs does not matter.
    ~ScriptReplyResponder() override {
        auto* reply = reply_;
        auto* context = context_;
        const bool answered = answered_;
        Application::runOnMainThread([reply, context, answered] {
            // A call is never left hanging, nor silently answered with nothing.
            if (!answered) webkit_script_message_reply_return_error_message(reply, "The command ended without an answer");
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    void sendResult(std::string resultJson) override {
        // Set before the job is queued, so that the destructor does not add its own error to a
        // call that has an answer.
        answered_ = true;
        auto* reply = webkit_script_message_reply_ref(reply_);
        auto* context = JSC_CONTEXT(g_object_ref(context_));
        // The JavaScript value is created inside the job because the context belongs to the main
        // thread. The page receives the JSON as a string, not as an object.
        Application::runOnMainThread([reply, context, text = std::move(resultJson)] {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    void sendError(std::string message) override {
        answered_ = true;
        auto* reply = webkit_script_message_reply_ref(reply_);
        Application::runOnMainThread([reply, text = std::move(message)] {
            webkit_script_message_reply_return_error_message(reply, text.c_str());
            webkit_script_message_reply_unref(reply);
        });
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> answered_{false};
};

// Answers each request for the application's scheme on the main thread. data is the config_ member
// handed over in createView, so it must outlive the web context. Another host gets an error, while
// the status for a path on our own host is left to serveAsset.
void serveScheme(WebKitURISchemeRequest* request, gpointer data) {
    const auto* config = static_cast<const AppConfig*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!isAppUri(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // A view into the request's own header memory, which stays alive while serveAsset reads it. No
    // value means that the whole asset is asked for.
    std::optional<std::string_view> range;
    SoupMessageHeaders* requestHeaders = webkit_uri_scheme_request_get_http_headers(request);
    const char* rangeValue = requestHeaders ? soup_message_headers_get_one(requestHeaders, "Range") : nullptr;
    if (rangeValue != nullptr) range = rangeValue;
    AssetResponse asset = serveAsset(webkit_uri_scheme_request_get_path(request), range,
                                     config->contentSecurityPolicy);
    // Either branch yields one reference of our own, released below once the stream has taken its
    // own. An asset without a body becomes an empty stream of length 0, so the response always has
    // a stream.
    GBytes* body = asset.body != nullptr ? g_bytes_ref(asset.body) : g_bytes_new_static("", 0);
    const gint64 length = static_cast<gint64>(g_bytes_get_size(body));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, asset.status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset.contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With explicit headers WebKit takes the type from them, not from set_content_type.
    soup_message_headers_replace(headers, "Content-Type", asset.contentType.c_str());
    // Appended, not replaced, so a name that occurs twice in the list keeps both values.
    for (const auto& [name, value] : asset.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// The top-level window's own background, drawn before the web view's
// first frame. The CSS is built from the parsed colour, never from the text.
void paintWindowBackground(GtkWidget* window, const std::string& colour) {
    GdkRGBA rgba{};
    // A colour that cannot be parsed leaves the theme's background in place.
    if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
    // The text comes back in a form CSS reads: #0a0c0f gives rgb(10,12,15).
    gchar* text = gdk_rgba_to_string(&rgba);
    const std::string css = std::string("window { background-color: ") + text + "; }";
    g_free(text);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// An answer's JSON (empty for a refusal) with the entry's memory file, or
// the refusal.
void replyToBinaryInvoke(WebKitUserMessage* message, const std::string& answerJson, BinaryResponse answer) {
    // The reply carries JSON, size and refusal together, and a refusal empties the JSON. The size
    // stays 0 unless a file is attached. It is a guint64 because g_variant_new is variadic and
    // reads exactly the width its format names.
    guint64 size = 0;
    std::string refusal = answer.error;
    GUnixFDList* files = nullptr;
    if (answer.bytes) {
        // The length is read before release() gives the descriptor away. A negative descriptor
        // turns the whole answer into a refusal, so the page never gets JSON that names bytes it
        // did not receive.
        const std::size_t length = answer.bytes->size();
        const int fd = answer.bytes->release();
        if (fd >= 0) {
            size = length;
            files = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
        } else {
            refusal = "The binary answer could not be handed to the page";
        }
    }
    const char* json = refusal.empty() ? answerJson.c_str() : "";
    WebKitUserMessage* reply = webkit_user_message_new_with_fd_list(
        kBinaryInvokeMessage, g_variant_new(kBinaryInvokeReplyType, json, size, refusal.c_str()), files);
    // The message holds its own reference to the list, so ours can go before the reply is sent.
    if (files != nullptr) g_object_unref(files);
    webkit_user_message_send_reply(message, reply);
}

// Yields nothing for an empty key, for text that is not a JSON object and for a member that is
// missing or not a string. With key "ref", {"ref":"a1"} gives a1 and {"ref":7} gives nothing. The
// caller then replies with JSON alone.
std::optional<std::string> textMember(const std::string& json, const std::string& key) {
    if (key.empty()) return std::nullopt;
    std::optional<Json> value = readJson(json);
    if (!value || !value->is_object()) return std::nullopt;
    auto member = value->find(key);
    if (member == value->end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

// Answers a command sent through our web-process extension in one reply: its
// JSON and the bytes of the binary answer it names under the reference key,
// taken as the answer leaves by the same rules as a read.
class BinaryInvokeResponder final : public Responder {
public:
    using Take = std::function<BinaryResponse(std::string_view reference)>;

    // Holding a reference to the message is what allows WebKit's reply to be sent after the signal
    // handler has returned.
    BinaryInvokeResponder(WebKitUserMessage* message, std::string referenceKey, Take take)
        : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), referenceKey_(std::move(referenceKey)),
          take_(std::move(take)) {}

    // Same pattern as ScriptReplyResponder: the locals outlive the object, and an unanswered call
    // gets a refusal in place of silence.
    ~BinaryInvokeResponder() override {
        auto* message = message_;
        const bool answered = answered_;
        Application::runOnMainThread([message, answered] {
            if (!answered) replyToBinaryInvoke(message, "", refused("The command ended without an answer"));
            g_object_unref(message);
        });
    }

    void sendResult(std::string resultJson) override {
        answered_ = true;
        auto* message = WEBKIT_USER_MESSAGE(g_object_ref(message_));
        // Read on the command's own thread: the main thread only hands over.
        auto reference = textMember(resultJson, referenceKey_);
        // The job gets a copy of take_, because the responder may be destroyed before it runs. The
        // reference was read above, before resultJson is moved away. take itself must run here,
        // since it asks the web view for its address.
        Application::runOnMainThread([message, json = std::move(resultJson), reference = std::move(reference), take = take_] {
            BinaryResponse bytes;
            // Without a reference the response stays empty, and the reply is the JSON with size 0
            // and no file.
            if (reference) bytes = take(*reference);
            replyToBinaryInvoke(message, json, std::move(bytes));
            g_object_unref(message);
        });
    }

    // No bytes are taken on this path, and the text travels in the refusal field with empty JSON.
    void sendError(std::string text) override {
        answered_ = true;
        auto* message = WEBKIT_USER_MESSAGE(g_object_ref(message_));
        Application::runOnMainThread([message, text = std::move(text)] {
            replyToBinaryInvoke(message, "", refused(text));
            g_object_unref(message);
        });
    }

private:
    static BinaryResponse refused(std::string text) {
        BinaryResponse response;
        response.error = std::move(text);
        return response;
    }

    WebKitUserMessage* message_;
    std::string referenceKey_;
    Take take_;
    std::atomic<bool> answered_{false};
};

// Navigation stays on the app origin; https links open in the system browser.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
    // The cast below is valid only for the two navigation types.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
    const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // A new window is never opened inside the application, not even for one of its own addresses.
    // The two about: addresses are let through because embedded frames start from them.
    if (!newWindow && uri != nullptr &&
        (isAppUri(uri) || std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The user gesture is required so that a script cannot open the browser by itself. Links in
    // the same window and in a new one are treated alike, and the navigation inside the view is
    // ignored in either case.
    if (uri != nullptr && isOpenableHttpsUrl(uri) && webkit_navigation_action_is_user_gesture(navigation)) {
        openHttpsUrl(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

// The window owns the stack, and the stack its children, so those widgets go with the window.
// context and content are separate references, released in ~Application. The lost-page widgets
// stay null until the notice is first needed, and a signal source of 0 was never attached.
struct Application::View {
    GtkWidget* window = nullptr;
    WebKitWebView* webView = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string token;
    guint signalSources[2] = {0, 0};
    GtkWidget* stack = nullptr;  // the web view, or the lost-page notice in its place
    GtkWidget* lostPage = nullptr;
    GtkWidget* lostMessage = nullptr;
    GtkWidget* lostReload = nullptr;
};

Application::Application(AppConfig config, AppPaths paths, ManagedStates&& states, CommandHandler handler,
                         SetupHook hook)
    : config_(std::move(config)), paths_(std::move(paths)), states_(std::move(states)),
      handler_(std::move(handler)), setupHook_(std::move(hook)), pools_(TaskPools::createDefault()),
      launcher_(std::make_unique<FolderHelperLauncher>(programFilesFolder())), view_(std::make_unique<View>()),
      binaryAnswers_(std::make_shared<BinaryAnswers>()) {
    // The same object is shared with the managed states, so a command can leave bytes there that
    // the web-process reply later picks up through binaryAnswers_.
    states_.manage<BinaryAnswers>(binaryAnswers_);
}

// The pools stop first, so that no task still uses the members taken down after them. The signal
// sources follow because their callbacks hold this. The window goes before the content manager and
// the context its web view uses.
Application::~Application() {
    pools_.stop();
    for (guint source : view_->signalSources) {
        if (source != 0) g_source_remove(source);
    }
    if (view_->window != nullptr) gtk_widget_destroy(view_->window);
    if (view_->content != nullptr) g_object_unref(view_->content);
    if (view_->context != nullptr) g_object_unref(view_->context);
}

GtkWindow* Application::window() const { return view_->window ? GTK_WINDOW(view_->window) : nullptr; }

// Callable from any thread. When the caller already owns the main context the function runs at
// once, before this call returns; otherwise it waits for the loop. Callers therefore must not rely
// on it being deferred. The heap copy is deleted by the destroy callback after the one run.
void Application::runOnMainThread(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The entry for other threads: beginExit touches GTK and must run on the main thread.
void Application::requestExit() {
    runOnMainThread([this] { beginExit(); });
}

// Ready and PageLost arrive on the main thread, ExitRequested and Exit on the exit thread, so a
// handler must be prepared for both.
void Application::deliver(RunEvent event) {
    if (onEvent_) onEvent_(*this, event);
}

void Application::beginExit() {
    // A second request, such as another Ctrl+C while the exit steps wait, ends the process at
    // once. endNow does not return, so nothing below runs twice.
    if (exitRequested_) endNow();
    exitRequested_ = true;
    // Taken before any work, so that the steps below use up the same allowance as the exit thread.
    exitDeadline_ = std::chrono::steady_clock::now() + kQuitTime;
    // A launch from now on starts a window of its own.
    if (instance_) instance_->release();
    abandonRenderFiles();
    if (view_->window != nullptr) gtk_widget_hide(view_->window);
    // The page's process goes with the window: left to itself it can run on
    // for seconds (a main thread parked behind its painting threads) after
    // the application has gone.
    if (view_->webView != nullptr) webkit_web_view_terminate_web_process(view_->webView);
    // Abandoned here and joined later by stopBy on the exit thread, so the main loop never waits
    // for a running task.
    pools_.abandon();
    startExitSteps();
    // Only the rest of the allowance is left: if kQuitTime were 5 s and the steps above took 200
    // ms, the timer would get 4800 ms. A deadline already passed is clamped to 0, since a negative
    // number would become a huge unsigned delay.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(exitDeadline_ - std::chrono::steady_clock::now());
    g_timeout_add(static_cast<guint>(std::max<std::int64_t>(0, left.count())), +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

// The exit events may wait (the engine's last calls, the helper's stop), so
// never on the main thread, whose loop goes on answering a second signal.
void Application::startExitSteps() {
    // ExitRequested is delivered before Exit, and the workers are joined only after both. The flag
    // between them records that the handlers returned, even if stopBy then runs into the deadline.
    // Whichever comes first, this thread's quit or the timer's, ends the main loop.
    exitThread_ = std::thread([this] {
        deliver(RunEvent::ExitRequested);
        deliver(RunEvent::Exit);
        exitStepsEnded_ = true;
        workersJoined_ = pools_.stopBy(exitDeadline_);
        runOnMainThread([] { gtk_main_quit(); });
    });
}

int Application::finishExit() {
    // The loop may have ended through the timer while a step or a worker still runs. Joining would
    // then block beyond the deadline, so the process ends directly. With both flags set, the exit
    // thread has only its last hop left and the join is short.
    if (!exitStepsEnded_ || !workersJoined_) endNow();
    exitThread_.join();
    return 0;
}

// Ends the process with status 0 without running destructors or exit handlers, which could wait
// for threads that are still busy.
void Application::endNow() {
    // What a render wrote since the quit began, and the process goes with
    // the work that still runs.
    abandonRenderFiles();
    killChildrenBeforeEnd(std::chrono::milliseconds(500));
    // _Exit does not flush the C streams, so buffered output would be lost without these two
    // calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

void Application::recoverPage(int reason) {
    // beginExit terminates the web process itself, and that must not start a reload.
    if (exitRequested_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    // Delivered before any reload and also when the notice follows, so the handler hears of every
    // loss that gets this far.
    deliver(RunEvent::PageLost);
    // A page that ends again at once every time would reload without end.
    const auto now = std::chrono::steady_clock::now();
    while (!pageReloads_.empty() && now - pageReloads_.front() >= kPageRecoveryWindow) pageReloads_.pop_front();
    // A sliding window of reload times. With a limit of 3 in 60 s, losses at 0, 10 and 20 s reload
    // and one at 30 s shows the notice. After RELOAD, a loss at 61 s drops the entry of 0 s and
    // reloads again. Only automatic reloads are recorded, not the button's.
    if (pageReloads_.size() >= static_cast<std::size_t>(kMaxPageRecoveries)) {
        std::fprintf(stderr, "[TESSARINE] The page's web process %s again: the page is not loaded again\n", why);
        std::fflush(stderr);
        showPageLost(why);
        return;
    }
    pageReloads_.push_back(now);
    std::fprintf(stderr, "[TESSARINE] The page's web process %s: the page is loaded again\n", why);
    std::fflush(stderr);
    loadRecoveredPage();
}

void Application::loadRecoveredPage() {
    // The address differs from the one run() loads only by the fragment at its end, which the page
    // can read to tell a recovery from a first start.
    const std::string entry = std::string(kAppOrigin) + "/" + config_.window.page + kRecoveredPageFragment;
    webkit_web_view_load_uri(view_->webView, entry.c_str());
}

// Our own notice in the window, in place of the web view: it needs no web
// process, so it stands however often the page's process fails.
void Application::showPageLost(const char* why) {
    View& v = *view_;
    // The notice is built on first need and kept in the stack. Later calls change only the message
    // and the visible child, so the signal handlers are connected once.
    if (v.lostPage == nullptr) {
        v.lostPage = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
        gtk_widget_set_name(v.lostPage, "page-lost");
        gtk_widget_set_halign(v.lostPage, GTK_ALIGN_FILL);
        gtk_widget_set_valign(v.lostPage, GTK_ALIGN_FILL);
        GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
        gtk_widget_set_halign(inner, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(inner, GTK_ALIGN_CENTER);
        gtk_widget_set_vexpand(inner, TRUE);
        GtkWidget* heading = gtk_label_new("THE PAGE STOPPED");
        gtk_widget_set_name(heading, "page-lost-heading");
        v.lostMessage = gtk_label_new("");
        gtk_label_set_line_wrap(GTK_LABEL(v.lostMessage), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(v.lostMessage), 56);
        gtk_label_set_justify(GTK_LABEL(v.lostMessage), GTK_JUSTIFY_CENTER);
        GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
        gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
        GtkWidget* reload = gtk_button_new_with_label("RELOAD");
        GtkWidget* quit = gtk_button_new_with_label("QUIT");
        gtk_widget_set_name(reload, "page-lost-reload");
        gtk_widget_set_name(quit, "page-lost-quit");
        gtk_box_pack_start(GTK_BOX(buttons), reload, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(buttons), quit, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(inner), heading, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(inner), v.lostMessage, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(inner), buttons, FALSE, FALSE, 8);
        gtk_box_pack_start(GTK_BOX(v.lostPage), inner, TRUE, TRUE, 0);
        g_signal_connect(reload, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             auto* app = static_cast<Application*>(self);
                             std::fprintf(stderr, "[TESSARINE] RELOAD: the page is loaded again\n");
                             std::fflush(stderr);
                             // Brings the web view back in front before loading. The view itself
                             // survived; loading an address gives it a new web process.
                             gtk_stack_set_visible_child(GTK_STACK(app->view_->stack), GTK_WIDGET(app->view_->webView));
                             app->loadRecoveredPage();
                         }),
                         this);
        // Takes the same way out as closing the window, with exit steps and deadline.
        g_signal_connect(quit, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             static_cast<Application*>(self)->beginExit();
                         }),
                         this);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css,
            "#page-lost { background: #0a0c0f; color: #cfd8e3; }"
            "#page-lost label { color: #cfd8e3; font-size: 15px; }"
            "#page-lost-heading { font-size: 26px; font-weight: bold; letter-spacing: 4px; color: #ff5a36; }"
            "#page-lost button { background: #161b22; background-image: none; color: #e8eef5; border: 1px solid #ff5a36;"
            " border-radius: 2px; padding: 8px 28px; font-weight: bold; letter-spacing: 2px; box-shadow: none; text-shadow: none; }"
            "#page-lost button label { color: #e8eef5; }"
            "#page-lost button:hover, #page-lost button:focus { background: #ff5a36; }",
            -1, nullptr);
        // A provider added to a style context styles that widget alone and not its children. This
        // is why every widget is listed, and why the labels inside the two buttons are fetched and
        // treated separately below.
        for (GtkWidget* widget : {v.lostPage, heading, v.lostMessage, reload, quit}) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        GtkWidget* reloadLabel = gtk_bin_get_child(GTK_BIN(reload));
        GtkWidget* quitLabel = gtk_bin_get_child(GTK_BIN(quit));
        for (GtkWidget* widget : {reloadLabel, quitLabel}) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        g_object_unref(css);
        // Kept so that each later showing can move the focus to it.
        v.lostReload = reload;
        gtk_stack_add_named(GTK_STACK(v.stack), v.lostPage, "page-lost");
        // The window was shown before this child existed, and a stack can only switch to a child
        // that is itself visible.
        gtk_widget_show_all(v.lostPage);
    }
    const std::string text = std::string("The page's web process ") + why +
                             " again and again, so it was not loaded again by itself. Playback has stopped.\n\n"
                             "RELOAD starts the page again with its tray and workspace. QUIT closes TESSARINE.";
    gtk_label_set_text(GTK_LABEL(v.lostMessage), text.c_str());
    gtk_stack_set_visible_child(GTK_STACK(v.stack), v.lostPage);
    // With the focus on RELOAD, the keyboard alone is enough to start the page again.
    gtk_widget_grab_focus(v.lostReload);
}

// Framework commands are tried first, so the application's handler cannot replace one of them. A
// handler that returns false did not know the name. Exceptions end here as rejections, because
// they must not travel through the C callbacks of GLib and WebKit that lead to this call.
void Application::dispatch(const Invocation& invocation) {
    try {
        if (handleFrameworkCommand(invocation, *this)) return;
        if (!handler_ || !handler_(invocation, *this)) {
            invocation.reject("Command " + invocation.name() + " not found");
        }
    } catch (const std::exception& e) {
        invocation.reject("Command " + invocation.name() + " failed: " + e.what());
    } catch (...) {
        invocation.reject("Command " + invocation.name() + " failed");
    }
}

// Both message channels end here, on the main thread. Lengths are compared first because
// sodium_memcmp needs buffers of equal size; it then takes the same time wherever the texts
// differ.
void Application::acceptChannelMessage(const std::string& token, std::string name, const std::string& argsJson,
                                       const std::shared_ptr<Responder>& responder) {
    // The token proves the call comes from the channel script, which only
    // the app's own top frame has; the view's address must still be ours.
    const bool tokenMatches = token.size() == view_->token.size() &&
                              sodium_memcmp(token.data(), view_->token.data(), token.size()) == 0;
    // Nothing the caller sent is parsed or repeated in the answer before this check has passed.
    if (!tokenMatches || !isAppUri(webkit_web_view_get_uri(view_->webView))) {
        Invocation(std::string(), nullptr, responder).reject("This page may not invoke TESSARINE commands");
        return;
    }
    // Filled when a key occurs twice, so {"a":1,"a":2} is refused with the name of the key and
    // neither value silently wins. Other unreadable text falls through to the general message
    // below.
    std::string repeatedKey;
    std::optional<Json> args = readJson(argsJson, &repeatedKey);
    if (!args && !repeatedKey.empty()) {
        Invocation(name, nullptr, responder).reject("Command " + name + " received the argument key `" + repeatedKey + "` twice");
        return;
    }
    // Valid JSON is not enough: [1] or "x" parses but has no named arguments.
    if (!args || !args->is_object()) {
        Invocation(name, nullptr, responder).reject("Command " + name + " takes a JSON object of arguments");
        return;
    }
    dispatch(Invocation(std::move(name), std::move(*args), responder));
}

int Application::onUserMessageThunk(void*, void* messagePtr, void* self) {
    auto* message = static_cast<WebKitUserMessage*>(messagePtr);
    auto* app = static_cast<Application*>(self);
    // FALSE leaves messages of other names to other handlers. TRUE at the end tells WebKit that
    // the reply will come, possibly later, from the responder.
    if (std::strcmp(webkit_user_message_get_name(message), kBinaryInvokeMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const char *token = "", *command = "", *args = "", *referenceKey = "";
    // Parameters of another type leave the four texts as initialised. The message still goes
    // through acceptChannelMessage, so its sender gets an answer.
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kBinaryInvokeRequestType))) {
        g_variant_get(parameters, kBinaryInvokeRequestForm, &token, &command, &args, &referenceKey);
    }
    // The command's own token check stands for the read of its bytes.
    auto take = [app](std::string_view reference) {
        // The address is asked for when the bytes leave, not when the command came in, because the
        // page may have moved elsewhere in the meantime.
        const bool fromAppPage = isAppUri(webkit_web_view_get_uri(app->view_->webView));
        return readBinaryAnswer(*app->binaryAnswers_, app->view_->token, {app->view_->token, reference, fromAppPage});
    };
    app->acceptChannelMessage(token, command, args,
                              std::make_shared<BinaryInvokeResponder>(message, referenceKey, std::move(take)));
    return TRUE;
}

// Hands the automation session the existing view, so that a driver controls the real page in its
// real window.
void* Application::onAutomationCreateWebView(void*, void* self) {
    return GTK_WIDGET(static_cast<Application*>(self)->view_->webView);
}

void Application::onAutomationStarted(void*, void* sessionPtr, void* self) {
    auto* app = static_cast<Application*>(self);
    auto* session = static_cast<WebKitAutomationSession*>(sessionPtr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->config_.productName.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts that are missing keep their 0: "1.4.2" gives 1, 4, 2 and "1.4" gives 1, 4, 0.
    std::sscanf(app->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Connected while the session is starting, before it asks for a view.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Application::onAutomationCreateWebView), app);
}

int Application::onScriptMessageThunk(void*, void* valuePtr, void* replyPtr, void* self) {
    auto* value = static_cast<JSCValue*>(valuePtr);
    auto* reply = static_cast<WebKitScriptMessageReply*>(replyPtr);
    auto* app = static_cast<Application*>(self);
    // Created before the message is examined, so a malformed one is answered too.
    auto responder = std::make_shared<ScriptReplyResponder>(reply, jsc_value_get_context(value));
    // One text member of the message object, or nothing when it is not a text.
    auto member = [value](const char* key) -> std::optional<std::string> {
        // Returns a new reference, released below. A property that does not exist comes back as an
        // undefined value, which is not a string and so gives nothing.
        JSCValue* item = jsc_value_object_get_property(value, key);
        std::optional<std::string> text;
        if (item != nullptr && jsc_value_is_string(item)) {
            char* chars = jsc_value_to_string(item);
            text = chars;
            g_free(chars);
        }
        if (item != nullptr) g_object_unref(item);
        return text;
    };
    std::optional<std::string> token, name, args;
    if (jsc_value_is_object(value)) {
        token = member("token");
        name = member("name");
        args = member("args");
    }
    // All three must be strings. args is itself JSON text and is parsed only after the token
    // check.
    if (!token || !name || !args) {
        Invocation(std::string(), nullptr, responder).reject("Malformed command message");
        return TRUE;
    }
    app->acceptChannelMessage(*token, std::move(*name), *args, responder);
    return TRUE;
}

// Builds context, content manager, web view and window in this order, since each needs the one
// before. Nothing is shown or loaded here; run() does both after the setup hook.
void Application::createView() {
    View& v = *view_;
    // Drawn anew for each run and needed before the channel script, which carries it into the
    // page.
    v.token = randomHexToken();
    const std::string dataDir = (paths_.data / "webview").string();
    const std::string cacheDir = (paths_.cache / "webview").string();
    WebKitWebsiteDataManager* dataManager = webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
    v.context = webkit_web_context_new_with_website_data_manager(dataManager);
    g_object_unref(dataManager);
    webkit_web_context_set_cache_model(v.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string extensions = (programFilesFolder() / kWebExtensionFolder).string();
    // Has to be set before the first web process starts, as WebKit reads the folder when it
    // launches one.
    webkit_web_context_set_web_extensions_directory(v.context, extensions.c_str());
    // serveScheme receives the address of config_, with no destroy callback, because the member
    // belongs to the application.
    webkit_web_context_register_uri_scheme(v.context, kAppScheme, serveScheme, &config_, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(v.context);
    // A secure scheme gives the page the web features reserved for secure contexts. The CORS
    // registration below lets requests to the scheme take part in cross-origin checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

    if (config_.automation) {
        webkit_web_context_set_automation_allowed(v.context, TRUE);
        g_signal_connect(v.context, "automation-started", G_CALLBACK(&Application::onAutomationStarted), this);
    }

    v.content = webkit_user_content_manager_new();
    const char* allow[] = {"tessarine://app/*", nullptr};
    std::string script = commandChannelScript(v.token);
    // Injected at document start, so the channel exists before the page's own scripts run. The
    // top-frame setting and the allow list keep the script, and the token in it, out of embedded
    // frames and other addresses.
    WebKitUserScript* userScript = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(v.content, userScript);
    webkit_user_script_unref(userScript);
    // Connected before the handler is registered, so no message can arrive without a receiver.
    g_signal_connect(v.content, (std::string("script-message-with-reply-received::") + kChannelHandlerName).c_str(),
                     G_CALLBACK(&Application::onScriptMessageThunk), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(v.content, kChannelHandlerName, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings, "enable-webgl", TRUE, "enable-webaudio", TRUE, "enable-html5-local-storage", TRUE,
                 "enable-html5-database", TRUE, "enable-developer-extras", TRUE, "enable-page-cache", FALSE,
                 "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
                 "allow-universal-access-from-file-urls", FALSE, "media-playback-requires-user-gesture", FALSE,
                 nullptr);
    // The context, the content manager and the automation flag can be set only while the object is
    // constructed, hence g_object_new with properties and not setters afterwards.
    v.webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", v.context, "user-content-manager",
                                             v.content, "settings", settings, "is-controlled-by-automation",
                                             config_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    GdkRGBA background{};
    if (gdk_rgba_parse(&background, config_.window.background.c_str())) {
        // Keeps the view from flashing white before the page paints. The window behind it gets the
        // same colour below.
        webkit_web_view_set_background_color(v.webView, &background);
    }
    g_signal_connect(v.webView, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
    g_signal_connect(v.webView, "user-message-received", G_CALLBACK(&Application::onUserMessageThunk), this);
    g_signal_connect(v.webView, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                         static_cast<Application*>(self)->recoverPage(reason);
                     }),
                     this);
    // A page that calls window.close() quits the whole application.
    g_signal_connect(v.webView, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         static_cast<Application*>(self)->beginExit();
                     }),
                     this);

    v.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(v.window), config_.window.title.c_str());
    gtk_window_set_role(GTK_WINDOW(v.window), config_.window.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(v.window), config_.window.width, config_.window.height);
    // The web view sits in a stack so that showPageLost can put the notice in its place without
    // destroying it.
    v.stack = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(v.stack), GTK_WIDGET(v.webView), "page");
    gtk_container_add(GTK_CONTAINER(v.window), v.stack);
    paintWindowBackground(v.window, config_.window.background);
    g_signal_connect(v.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<Application*>(self)->beginExit();
                         // TRUE keeps GTK from destroying the window. beginExit only hides it, and
                         // the widgets remain valid while the exit steps run.
                         return TRUE;
                     }),
                     this);
}

// Returns the process's exit status: 1 when there is no display or the setup hook fails, otherwise
// what finishExit returns. The two early returns happen before the loop, so they deliver no exit
// events.
int Application::run(RunEventHandler onEvent) {
    onEvent_ = std::move(onEvent);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr,
                     "%s needs a graphical display: no X11 or Wayland display could be opened "
                     "(set DISPLAY, or run it under Xvfb).\n",
                     config_.productName.c_str());
        return 1;
    }
    if (instance_) instance_->listen([](std::vector<std::string>) {});
    // GLib calls this from the main loop and not inside the signal itself, so it may use GTK.
    // G_SOURCE_CONTINUE keeps the source attached, and a second signal can then reach endNow.
    auto onSignal = +[](gpointer self) -> gboolean {
        static_cast<Application*>(self)->beginExit();
        return G_SOURCE_CONTINUE;
    };
    view_->signalSources[0] = g_unix_signal_add(SIGINT, onSignal, this);
    view_->signalSources[1] = g_unix_signal_add(SIGTERM, onSignal, this);

    createView();
    if (setupHook_) {
        // The view exists already, so the hook can use window(). The page is loaded only after the
        // hook has succeeded, so none of its commands can arrive before the state they need.
        std::optional<std::string> failure = setupHook_(*this);
        if (failure) {
            std::fprintf(stderr, "Failed to setup app: %s\n", failure->c_str());
            return 1;
        }
    }
    gtk_widget_show_all(view_->window);
    const std::string entry = std::string(kAppOrigin) + "/" + config_.window.page;
    webkit_web_view_load_uri(view_->webView, entry.c_str());
    // The load has only been requested at this point. The handler runs before the loop starts, so
    // the page has not been able to send a command yet.
    deliver(RunEvent::Ready);
    gtk_main();
    return finishExit();
}

ApplicationBuilder& ApplicationBuilder::commandHandler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::setupHook(SetupHook hook) {
    hook_ = std::move(hook);
    return *this;
}

// Gives one of three results: the application, a marker that a running instance took over the
// arguments, or an error text. The steps that can fail come before the application is constructed.
std::variant<std::unique_ptr<Application>, ApplicationBuilder::SecondInstance, std::string> ApplicationBuilder::build(
    AppConfig config, std::vector<std::string> arguments) {
    // Only a negative result is a failure; 1 means the library was initialised before.
    if (sodium_init() < 0) return std::string("the secure random source could not be initialised");
    AppPaths paths;
    try {
        paths = AppPaths::resolve(config.identifier);
    } catch (const std::exception& e) {
        return std::string("could not locate the application folders: ") + e.what();
    }
    std::unique_ptr<SingleInstance> instance;
    if (config.singleInstance) {
        instance = std::make_unique<SingleInstance>();
        // An unset or relative runtime folder falls back to the data folder, so the lock is never
        // looked for relative to the working directory.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::filesystem::path lockFolder =
            runtime != nullptr && *runtime == '/' ? std::filesystem::path(runtime) : paths.data;
        std::string error;
        // Only the primary instance goes on. The other two results return here, and the local lock
        // object is destroyed with the return.
        switch (instance->acquire(lockFolder, config.identifier, arguments, error)) {
            case SingleInstance::Role::Primary: break;
            case SingleInstance::Role::HandedOver: return SecondInstance{};
            case SingleInstance::Role::Failed: return "the single-instance lock failed: " + error;
        }
    }
    // Still one thread here: the choice goes into the environment.
    choosePagePainting();
    // The states, handler and hook are moved out, so one builder serves for one successful build.
    std::unique_ptr<Application> app(
        new Application(std::move(config), std::move(paths), std::move(states_), std::move(handler_), std::move(hook_)));
    // The application now holds the lock until beginExit releases it, so later launches are handed
    // over while it runs.
    app->instance_ = std::move(instance);
    return app;
}

}  // namespace tessarine::platform

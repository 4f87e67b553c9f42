// Our web-view application framework: one GTK window with a WebKitGTK view
// showing the embedded front end, the named-command channel, managed states,
// the setup hook, run events, single instance, pools and helper launcher.
//
// Life of an application: ApplicationBuilder collects states, the command
// handler and the setup hook; build() resolves folders and takes the single
// instance lock; run() opens the window, calls the setup hook, loads the
// page, delivers Ready, runs the event loop, and on quit delivers
// ExitRequested and then Exit (SIGINT and SIGTERM quit the same way).
// A quit lets the instance lock go, closes the window and drops queued
// work at once; the exit events run on a thread of their own, and what
// has not ended within kQuitTime is left to the end of the process.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "AppPaths.h"
#include "HelperLauncher.h"
#include "Invocation.h"
#include "ManagedStates.h"
#include "TaskPools.h"

typedef struct _GtkWindow GtkWindow;

namespace tessarine::platform {

class BinaryAnswers;

// PageLost: the page's web process ended under it (a crash, the memory
// limit); what it played has no control on screen any more.
enum class RunEvent { Ready, ExitRequested, Exit, PageLost };

struct WindowConfig {
    std::string label = "main";
    std::string title;
    int width = 800;
    int height = 600;
    std::string page = "index.html";
    // The page's own background ("#rrggbb"): the window and the web view show
    // it before the page's first paint, so a start never flashes white.
    std::string background = "#05070a";
};

struct AppConfig {
    std::string identifier;
    std::string productName;
    std::string version;  // "major.minor.micro"
    WindowConfig window;
    std::string contentSecurityPolicy;
    bool automation = false;  // let WebKitWebDriver drive the window
    bool singleInstance = true;
};

class Application;

// Returns true when the name was recognised; the answer then goes through
// the invocation (at once or later). Runs on the main thread.
using CommandHandler = std::function<bool(const Invocation&, Application&)>;
// Empty on success, else the failing step's message.
using SetupHook = std::function<std::optional<std::string>(Application&)>;
using RunEventHandler = std::function<void(Application&, RunEvent)>;

class Application {
public:
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const AppConfig& config() const { return config_; }
    const AppPaths& paths() const { return paths_; }
    ManagedStates& states() { return states_; }
    TaskPools& pools() { return pools_; }
    HelperLauncher& helperLauncher() { return *launcher_; }

    template <typename T>
    bool manage(std::shared_ptr<T> value) { return states_.manage<T>(std::move(value)); }
    template <typename T>
    std::shared_ptr<T> state() const { return states_.get<T>(); }

    // Opens the window and runs the event loop; returns the exit status.
    int run(RunEventHandler onEvent);

    // Quits through the normal exit path; callable from any thread.
    void requestExit();
    // Runs fn on the main thread (at once when already there).
    static void runOnMainThread(std::function<void()> fn);

    GtkWindow* window() const;

    // Used by the command channel.
    void dispatch(const Invocation& invocation);

private:
    friend class ApplicationBuilder;
    struct View;
    Application(AppConfig config, AppPaths paths, ManagedStates&& states, CommandHandler handler, SetupHook hook);

    void deliver(RunEvent event);
    void acceptChannelMessage(const std::string& token, std::string name, const std::string& argsJson,
                              const std::shared_ptr<Responder>& responder);
    void createView();
    static int onScriptMessageThunk(void*, void* value, void* reply, void* self);
    // Binary answer reads from our web-process extension.
    static int onUserMessageThunk(void*, void* message, void* self);
    static void onAutomationStarted(void*, void* session, void* self);
    static void* onAutomationCreateWebView(void*, void* self);
    // The first call starts the quit; a second one ends the process at once.
    void beginExit();
    void startExitSteps();
    // After the exit steps: the process's own end, or a forced one.
    int finishExit();
    [[noreturn]] static void endNow();
    // The web process ended under the page: the page is loaded again, at
    // most kMaxPageRecoveries times in any kPageRecoveryWindow; past that the
    // window shows the lost-page notice.
    void recoverPage(int reason);
    void loadRecoveredPage();
    void showPageLost(const char* why);

    AppConfig config_;
    AppPaths paths_;
    ManagedStates states_;
    CommandHandler handler_;
    SetupHook setupHook_;
    RunEventHandler onEvent_;
    TaskPools pools_;
    std::unique_ptr<HelperLauncher> launcher_;
    std::unique_ptr<View> view_;
    // Also a managed state, so commands can answer large binary data.
    std::shared_ptr<BinaryAnswers> binaryAnswers_;
    std::unique_ptr<class SingleInstance> instance_;
    bool exitRequested_ = false;
    static constexpr int kMaxPageRecoveries = 3;
    static constexpr std::chrono::seconds kPageRecoveryWindow{30};
    std::deque<std::chrono::steady_clock::time_point> pageReloads_;  // within the window, oldest first
    // From the first close or signal to the end of every process of ours,
    // with room for the web view's own processes to see us go.
    static constexpr std::chrono::milliseconds kQuitTime{1000};
    std::chrono::steady_clock::time_point exitDeadline_{};
    std::thread exitThread_;
    std::atomic<bool> exitStepsEnded_{false};
    std::atomic<bool> workersJoined_{false};
};

class ApplicationBuilder {
public:
    template <typename T>
    ApplicationBuilder& manage(std::shared_ptr<T> value) {
        states_.manage<T>(std::move(value));
        return *this;
    }
    ApplicationBuilder& commandHandler(CommandHandler handler);
    ApplicationBuilder& setupHook(SetupHook hook);

    // The application, or the reason it cannot start. A second launch
    // answers SecondInstance after handing its arguments to the first.
    struct SecondInstance {};
    std::variant<std::unique_ptr<Application>, SecondInstance, std::string> build(AppConfig config,
                                                                                std::vector<std::string> arguments);

private:
    ManagedStates states_;
    CommandHandler handler_;
    SetupHook hook_;
};

}  // namespace tessarine::platform

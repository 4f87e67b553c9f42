/*
 * Carries out the page's `plugin:` commands by matching the name's remainder against known
 * actions. The helpers read JSON arguments leniently, taking a missing or wrongly typed value as
 * absent, and the handler turns each outcome into a resolve or a reject. Once the prefix matches,
 * every path answers the invocation once and returns true, a rule that new actions must keep. The
 * dialog actions hold the handler until the user has answered.
 */
#include "FrameworkCommands.h"

#include "Application.h"
#include "BinaryAnswers.h"
#include "Dialogs.h"
#include "Opener.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <span>

namespace tessarine::platform {

namespace {

constexpr std::string_view kPrefix = "plugin:";

std::string optionalText(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool optionalFlag(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

DialogOptions dialogOptions(const Json& args) {
    DialogOptions options;
    options.title = optionalText(args, "title");
    options.defaultPath = optionalText(args, "defaultPath");
    options.multiple = optionalFlag(args, "multiple");
    auto filters = args.find("filters");
    if (filters != args.end() && filters->is_array()) {
        for (const auto& filter : *filters) {
            // Entries that are not objects are skipped, as are extensions that are not text, so
            // one bad item does not cost the page the whole dialog.
            if (!filter.is_object()) continue;
            FileFilter entry;
            entry.name = optionalText(filter, "name");
            auto extensions = filter.find("extensions");
            if (extensions != filter.end() && extensions->is_array()) {
                for (const auto& ext : *extensions) {
                    if (ext.is_string()) entry.extensions.push_back(ext.get<std::string>());
                }
            }
            options.filters.push_back(std::move(entry));
        }
    }
    return options;
}

// Byte i is i * 31 mod 256, a pattern of period 256, written from one
// block of whole periods: the self-test times the channel, not the making.
std::optional<SealedBytes> patternBytes(std::size_t size) {
    // Built once, on first use. It holds 65536 bytes, which is 256 whole periods, so copies laid
    // end to end continue the pattern without a seam. Byte 9, for example, is 279 mod 256 = 23.
    static const auto block = [] {
        std::array<std::uint8_t, 256 * 256> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31u);
        return bytes;
    }();
    SealedBytes::Writer writer;
    for (std::size_t done = 0; done < size; done += block.size()) {
        // The last piece is cut to what remains: a size of 100000 is written as 65536 and then
        // 34464 bytes.
        if (!writer.append(std::span(block).first(std::min(block.size(), size - done)))) break;
    }
    return writer.seal();
}

}  // namespace

// False means only that the name lacks the prefix and nothing has been answered, so the caller may
// try elsewhere. `plugin:dialog|open` goes on as the action `dialog|open`.
bool handleFrameworkCommand(const Invocation& invocation, Application& app) {
    const std::string& name = invocation.name();
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    const std::string action = name.substr(kPrefix.size());
    GtkWindow* window = app.window();
    const Json& args = invocation.args();

    if (action.rfind("window|", 0) == 0) {
        // Only the window actions need an open window. The dialogs pass the pointer on as their
        // parent, which GTK allows to be null.
        if (window == nullptr) {
            invocation.reject("The window is not open");
            return true;
        }
        if (action == "window|show") {
            gtk_widget_show(GTK_WIDGET(window));
        } else if (action == "window|unminimize") {
            gtk_window_deiconify(window);
        } else if (action == "window|maximize") {
            gtk_window_maximize(window);
        } else if (action == "window|set_focus") {
            gtk_window_present(window);
        } else if (action == "window|title") {
            // Returns at once, since the shared resolve below would answer a second time. A window
            // without a title answers an empty text.
            invocation.resolve(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
            return true;
        } else {
            invocation.reject("Command " + name + " not found");
            return true;
        }
        invocation.resolve(nullptr);
        return true;
    }
    // The channel's self-test: answers its payload unchanged.
    if (action == "channel|echo") {
        auto payload = args.find("payload");
        invocation.resolve(payload == args.end() ? Json(nullptr) : *payload);
        return true;
    }
    // The binary path's self-test: `size` patterned bytes as a binary answer.
    // Only a window driven by tests and benches offers it.
    if (action == "channel|bytes" && app.config().automation) {
        auto size = args.find("size");
        auto answers = app.state<BinaryAnswers>();
        // The type test must come before the value is read. Negative and fractional numbers fail
        // it, and exactly 67108864 bytes still passes. A missing answer store gets the same
        // refusal.
        if (size == args.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() > (64u << 20) || !answers) {
            invocation.reject("Command " + name + " takes a `size` of at most 64 MiB");
            return true;
        }
        auto bytes = patternBytes(size->get<std::size_t>());
        // Both steps can come back empty, making the bytes or storing them, and both end in the
        // one refusal below. The page receives only the reference, not the bytes.
        auto reference = bytes ? answers->put(std::move(*bytes)) : std::nullopt;
        if (reference) invocation.resolve(Json{{"reference", *reference}});
        else invocation.reject("The binary answer is too large");
        return true;
    }
    if (action == "opener|open_url") {
        std::string failure = openHttpsUrl(optionalText(args, "url"));
        if (failure.empty()) {
            invocation.resolve(nullptr);
        } else {
            invocation.reject(failure);
        }
        return true;
    }
    if (action == "dialog|open") {
        DialogOptions options = dialogOptions(args);
        // The folder dialog yields a single path, so `multiple` has no effect here and the answer
        // is a text or null.
        if (optionalFlag(args, "directory")) {
            auto folder = showFolderDialog(window, options);
            invocation.resolve(folder ? Json(*folder) : Json(nullptr));
            return true;
        }
        auto files = showOpenDialog(window, options);
        if (!files || files->empty()) {
            invocation.resolve(nullptr);
        } else if (options.multiple) {
            // The shape follows the request, not the count: with `multiple` even one file comes as
            // a list, otherwise as a bare text. A cancel is null in both cases.
            invocation.resolve(Json(*files));
        } else {
            invocation.resolve(Json(files->front()));
        }
        return true;
    }
    if (action == "dialog|save") {
        auto file = showSaveDialog(window, dialogOptions(args));
        invocation.resolve(file ? Json(*file) : Json(nullptr));
        return true;
    }
    // Prefixed names that match nothing are refused here rather than handed back. The bytes
    // self-test ends here too when automation is off, so it looks like an unknown command.
    invocation.reject("Command " + name + " not found");
    return true;
}

}  // namespace tessarine::platform

// Native open, save and folder dialogs (main thread only). Each answers the
// chosen path(s), or nothing when the producer cancels.
#pragma once

#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace tessarine::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct DialogOptions {
    std::string title;
    std::string defaultPath;  // a folder, or for save a full file path
    std::vector<FileFilter> filters;
    bool multiple = false;
};

std::optional<std::vector<std::string>> showOpenDialog(GtkWindow* parent, const DialogOptions& options);
std::optional<std::string> showSaveDialog(GtkWindow* parent, const DialogOptions& options);
std::optional<std::string> showFolderDialog(GtkWindow* parent, const DialogOptions& options);

}  // namespace tessarine::platform

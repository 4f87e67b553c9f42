/*
 * Shows GTK's native file choosers and turns the user's choice into plain strings. Each public
 * function builds a chooser from the options, sets what its own kind needs, then hands it over to
 * be run and freed, so a chooser must not be touched after that. The run blocks its caller, while
 * GTK keeps handling events, until the user answers.
 */
#include "Dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>

namespace tessarine::platform {

namespace {

GtkFileChooserNative* makeChooser(GtkWindow* parent, const DialogOptions& options, GtkFileChooserAction action,
                                  const char* acceptLabel) {
    auto* chooser = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent,
                                                action, acceptLabel, "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    for (const auto& filter : options.filters) {
        GtkFileFilter* gtkFilter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtkFilter, filter.name.c_str());
        // Extensions come without the dot, so `wav` becomes the pattern `*.wav`. The chooser takes
        // over the filter, which is why nothing here frees it.
        for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(gtkFilter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtkFilter);
    }
    if (!options.defaultPath.empty()) {
        std::filesystem::path path(options.defaultPath);
        std::error_code ec;
        // A save path that is no existing folder is split: `/music/mix.wav` opens `/music` and
        // proposes `mix.wav`, while a bare `mix.wav` only sets the name. The error code keeps a
        // failed lookup from throwing.
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !std::filesystem::is_directory(path, ec)) {
            if (path.has_parent_path()) {
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.parent_path().c_str());
            }
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), path.filename().c_str());
        } else {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.c_str());
        }
    }
    return chooser;
}

std::vector<std::string> chosenPaths(GtkFileChooserNative* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList* item = files; item != nullptr; item = item->next) {
        paths.emplace_back(static_cast<char*>(item->data));
        // The caller owns both the strings and the list, so each name is freed once copied and the
        // list after the loop.
        g_free(item->data);
    }
    g_slist_free(files);
    return paths;
}

// Runs the dialog and frees it; the chosen paths, or nothing on cancel.
std::optional<std::vector<std::string>> run(GtkFileChooserNative* chooser) {
    std::optional<std::vector<std::string>> result;
    // The paths must be read before the unref below, which drops our reference to the chooser.
    // Closing the dialog counts as a cancel.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) result = chosenPaths(chooser);
    g_object_unref(chooser);
    return result;
}

// Folds a cancel and an empty choice into the same empty answer.
std::optional<std::string> first(std::optional<std::vector<std::string>> paths) {
    if (!paths || paths->empty()) return std::nullopt;
    return paths->front();
}

}  // namespace

std::optional<std::vector<std::string>> showOpenDialog(GtkWindow* parent, const DialogOptions& options) {
    auto* chooser = makeChooser(parent, options, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    return run(chooser);
}

std::optional<std::string> showSaveDialog(GtkWindow* parent, const DialogOptions& options) {
    auto* chooser = makeChooser(parent, options, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    return first(run(chooser));
}

std::optional<std::string> showFolderDialog(GtkWindow* parent, const DialogOptions& options) {
    return first(run(makeChooser(parent, options, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select")));
}

}  // namespace tessarine::platform

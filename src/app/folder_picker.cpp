/*
 * Shows the native folder chooser and returns the chosen path, or nothing when the user cancels. A
 * call on the main thread runs the dialog directly; from another thread it is posted to the main
 * thread and the caller blocks until the answer arrives.
 */
#include "app/folder_picker.h"

#include <gtk/gtk.h>

#include <future>

#include "framework/main_thread.h"

namespace app {

namespace {
std::optional<std::filesystem::path> run_dialog(const std::string& title) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                               "_Select", "_Cancel");
    // Start in the home folder rather than the recent-files view.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    std::optional<std::filesystem::path> picked;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // GTK hands over a string it allocated, so it is copied into the path before being freed.
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            picked = std::filesystem::path(name);
            g_free(name);
        }
    }
    g_object_unref(dialog);
    return picked;
}
}  // namespace

std::optional<std::filesystem::path> GtkFolderPicker::pick() {
    // Posting and then waiting here would block the main thread on work only it can run.
    if (framework::on_main_thread()) return run_dialog(title_);
    auto done = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto answer = done->get_future();
    framework::post_main([done, title = title_] { done->set_value(run_dialog(title)); });
    return answer.get();
}

}  // namespace app

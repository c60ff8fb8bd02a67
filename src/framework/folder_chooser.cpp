#include "framework/folder_chooser.h"

#include "framework/gptr.h"

#include <gtk/gtk.h>

#include <deque>
#include <utility>

namespace framework {

namespace {

struct Request {
    std::string title;
    std::function<void(std::optional<std::filesystem::path>)> done;
};

// Main-thread state: the requests waiting for the dialog, and whether one is open.
std::deque<Request> g_waiting;
bool g_open = false;

void show_next();

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<Request*>(data);
    // Answer once: hiding the dialog may report a second response.
    g_signal_handlers_disconnect_by_data(dialog, data);
    std::optional<std::filesystem::path> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (GPtr<char> name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))})
            picked = std::filesystem::path(name.get());
    }
    auto done = std::move(request->done);
    delete request;
    // Released (by the idle source's destroy function) once the dialog has finished
    // emitting this signal.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, dialog,
                    g_object_unref);
    g_open = false;
    done(std::move(picked));
    show_next();
}

void show_next() {
    if (g_open || g_waiting.empty()) return;
    auto* request = new Request(std::move(g_waiting.front()));
    g_waiting.pop_front();
    g_open = true;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request->title.c_str(), nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    // Start in the home folder rather than the recent-files view.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void choose_folder_on_main(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) {
    g_waiting.push_back(Request{std::move(title), std::move(done)});
    show_next();
}

}  // namespace framework

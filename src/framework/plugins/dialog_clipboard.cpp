#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "framework/core_plugins.h"

namespace framework {

namespace {

using json = nlohmann::ordered_json;

class DialogPlugin : public Plugin {
public:
    std::string name() const override { return "dialog"; }
    bool handle(App&, const std::string& cmd, const json& args, std::shared_ptr<Reply> reply) override {
        if (cmd != "message") return false;
        auto message = args.at("message").get<std::string>();
        auto kind = args.value("kind", std::string("info"));
        GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
        GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", message.c_str());
        if (auto t = args.find("title"); t != args.end() && t->is_string())
            gtk_window_set_title(GTK_WINDOW(dlg), t->get<std::string>().c_str());
        std::string ok = "OK";
        if (auto l = args.find("okLabel"); l != args.end() && l->is_string()) ok = l->get<std::string>();
        gtk_dialog_add_button(GTK_DIALOG(dlg), ok.c_str(), GTK_RESPONSE_OK);
        // Answer when the user closes it, without blocking the main loop meanwhile.
        auto* holder = new std::shared_ptr<Reply>(std::move(reply));
        g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                             auto* r = static_cast<std::shared_ptr<Reply>*>(data);
                             (*r)->ok(response == GTK_RESPONSE_OK ? "true" : "false");
                             delete r;
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         holder);
        gtk_widget_show_all(dlg);
        return true;
    }
};

class ClipboardPlugin : public Plugin {
public:
    std::string name() const override { return "clipboard-manager"; }
    bool handle(App&, const std::string& cmd, const json& args, std::shared_ptr<Reply> reply) override {
        if (cmd != "write_text") return false;
        auto text = args.at("text").get<std::string>();
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
        gtk_clipboard_store(cb);
        reply->ok("null");
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> make_clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace framework

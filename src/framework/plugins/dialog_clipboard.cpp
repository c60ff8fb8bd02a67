/*
 * Gives the page a message box and a clipboard write, both done with GTK on the main thread. The
 * `message` command turns its arguments into a button list and a message type, then suspends while
 * ShowMessage builds the dialog in a posted callback. The dialog's response signal later calls the
 * completion with true or false, which resumes the command. The clipboard command needs no such
 * wait and runs directly on the main thread.
 */
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "command/table.h"
#include "framework/core_plugins.h"

namespace framework {

namespace {

using Json = nlohmann::ordered_json;

// The page's message box: a text, a title, a kind ("info", "warning", "error") and its
// buttons: "Ok", "OkCancel", "YesNo", "YesNoCancel", or custom labels {"ok", "cancel"}
// / {"yes", "no", "cancel"}; `okLabel` and `cancelLabel` name the buttons too. The
// answer is true when the affirmative button (OK or Yes) closed it, false otherwise.
struct MessageArgs {
    std::string message;
    std::optional<std::string> title;
    std::optional<std::string> kind;
    // Either a set name or an object of labels, so it stays JSON until `buttons_of` checks its
    // type.
    std::optional<Json> buttons;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
};

// A button's place in the vector is also its GTK response id.
struct Button {
    std::string label;
    bool affirmative;
};

// Builds the buttons in the order they are added to the dialog. Each list has exactly one
// affirmative button, placed last, and ShowMessage relies on having one. An unknown set name or
// another JSON type gives an error before a dialog exists.
util::Expected<std::vector<Button>, std::string> buttons_of(const MessageArgs& a) {
    std::string ok = a.ok_label.value_or("OK");
    std::optional<std::string> cancel = a.cancel_label;
    // Without a button set the labels decide: an `okLabel` of "Save" alone gives one button, and a
    // `cancelLabel` adds a second one before it.
    if (!a.buttons) {
        if (cancel) return std::vector<Button>{{*cancel, false}, {ok, true}};
        return std::vector<Button>{{ok, true}};
    }
    const Json& b = *a.buttons;
    // A label that is missing or not a string falls back: {"ok": 5} gives the `okLabel`, or "OK"
    // without one.
    auto label = [&](const char* key, std::string fallback) {
        auto it = b.find(key);
        return it != b.end() && it->is_string() ? it->get<std::string>() : fallback;
    };
    if (b.is_string()) {
        auto name = b.get<std::string>();
        if (name == "Ok") return std::vector<Button>{{ok, true}};
        if (name == "OkCancel") return std::vector<Button>{{cancel.value_or("Cancel"), false}, {ok, true}};
        if (name == "YesNo") return std::vector<Button>{{"No", false}, {"Yes", true}};
        if (name == "YesNoCancel") return std::vector<Button>{{"Cancel", false}, {"No", false}, {"Yes", true}};
        return util::unexpected("The message box has no button set named " + name);
    }
    if (b.is_object()) {
        // One of the two keys is enough to choose this form, and the other gets its default:
        // {"yes": "Keep"} gives "No" and "Keep". Cancel appears only when its key is present.
        if (b.contains("yes") || b.contains("no")) {
            std::vector<Button> out;
            if (b.contains("cancel")) out.push_back({label("cancel", "Cancel"), false});
            out.push_back({label("no", "No"), false});
            out.push_back({label("yes", "Yes"), true});
            return out;
        }
        std::vector<Button> out;
        if (b.contains("cancel")) out.push_back({label("cancel", "Cancel"), false});
        // The object's own "ok" wins over `okLabel`, and an empty object still gives one button,
        // so the dialog can be answered.
        out.push_back({label("ok", ok), true});
        return out;
    }
    return util::unexpected(std::string("The message box buttons must be a set name or labels"));
}

// The starting step handed to `command::completion`. It posts the dialog and returns; `done` is
// called later, from the response handler.
struct ShowMessage {
    command::Services* services;
    std::string text;
    std::optional<std::string> title;
    GtkMessageType type;
    std::vector<Button> buttons;

    void operator()(std::function<void(bool)> done) {
        // Everything the dialog needs is copied or moved into the callback, which does not use
        // this object and so may run after it is gone.
        services->post_main([text = text, title = title, type = type, buttons = buttons, done = std::move(done)] {
            // The text goes through "%s" so that a percent sign in the page's message is not read
            // as a format.
            GtkWidget* dlg =
                gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
            if (title) gtk_window_set_title(GTK_WINDOW(dlg), title->c_str());
            int affirmative = -1;
            // Response ids are indexes from 0. For "OkCancel" Cancel is 0 and OK is 1, so the
            // affirmative id is 1. GTK's own ids are negative, so closing the window matches no
            // button and answers false.
            for (std::size_t i = 0; i < buttons.size(); ++i) {
                gtk_dialog_add_button(GTK_DIALOG(dlg), buttons[i].label.c_str(), static_cast<gint>(i));
                if (buttons[i].affirmative) affirmative = static_cast<int>(i);
            }
            if (affirmative >= 0) gtk_dialog_set_default_response(GTK_DIALOG(dlg), affirmative);
            // Lives on the heap because the signal comes after this callback has returned. The
            // response handler frees it.
            struct Pending {
                int affirmative;
                std::function<void(bool)> done;
            };
            // Answer when the user closes it, without blocking the main loop meanwhile.
            g_signal_connect_data(
                dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                    auto* p = static_cast<Pending*>(data);
                    // Taken out before the Pending is deleted, and called last, when the dialog is
                    // already gone.
                    auto done = std::move(p->done);
                    bool yes = response == p->affirmative;
                    // Disconnected before the delete, so that no further response can reach freed
                    // memory.
                    g_signal_handlers_disconnect_by_data(d, data);
                    delete p;
                    gtk_widget_destroy(GTK_WIDGET(d));
                    if (done) done(yes);
                }),
                new Pending{affirmative, done}, nullptr, GConnectFlags(0));
            gtk_widget_show_all(dlg);
        });
    }
};

class DialogPlugin : public Plugin {
public:
    std::string name() const override { return "dialog"; }
    void add_commands(App&, command::Table& t) override {
        using command::arg;
        t.task(command_name("message"), {},
               {arg("message", &MessageArgs::message), arg("title", &MessageArgs::title), arg("kind", &MessageArgs::kind),
                arg("buttons", &MessageArgs::buttons), arg("okLabel", &MessageArgs::ok_label),
                arg("cancelLabel", &MessageArgs::cancel_label)},
               [](command::Services& s, MessageArgs a) -> command::Task<util::Expected<bool, std::string>> {
                   auto buttons = buttons_of(a);
                   if (!buttons) co_return util::unexpected(buttons.error());
                   std::string kind = a.kind.value_or("info");
                   // A missing or unknown kind is shown as information rather than refused.
                   GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                         : kind == "warning" ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
                   ShowMessage show{&s, a.message, a.title, type, std::move(*buttons)};
                   auto step = command::completion<bool>(std::move(show));
                   co_return co_await std::move(step);
               });
    }
};

struct WriteTextArgs {
    std::string text;
};

class ClipboardPlugin : public Plugin {
public:
    std::string name() const override { return "clipboard-manager"; }
    void add_commands(App&, command::Table& t) override {
        t.on_main(command_name("write_text"), {}, {command::arg("text", &WriteTextArgs::text)},
                  [](command::Services&, WriteTextArgs a) {
                      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                      // The length is given in bytes, not characters, so text outside ASCII is not
                      // cut short.
                      gtk_clipboard_set_text(cb, a.text.c_str(), static_cast<gint>(a.text.size()));
                      // Asks for the text to be kept by a clipboard manager, so that it can
                      // outlast this process.
                      gtk_clipboard_store(cb);
                      return nullptr;
                  });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> make_clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace framework

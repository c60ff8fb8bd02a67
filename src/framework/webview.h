// The main window: a GTK window holding the web view that shows the embedded page,
// serves the app scheme, carries commands and delivers events.
#pragma once

#include <memory>
#include <string>

namespace framework {

class App;

class WebWindow {
public:
    explicit WebWindow(App& app);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    void show();
    // The app has events for the page: they go in one script call at the next frame
    // (main thread).
    void events_waiting();
    std::string title() const;
    void inner_size(int& w, int& h) const;
    void outer_size(int& w, int& h) const;
    bool is_maximized() const;
    bool is_fullscreen() const;
    bool is_focused() const;
    bool is_visible() const;
    int scale_factor() const;
    void toggle_maximize();
    // True while the view shows the application's own page.
    bool shows_app_origin() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace framework

// The floor for this stack: a bare GTK 3 window with a WebKitGTK 4.1 view
// showing an empty page, the same size as the application's window. The page
// has the application's background colour so that an outside observer sees
// its first paint the same way.
//
//   floor [POLICY [URL]]   POLICY (never, always, on-demand) sets the view's
//                          hardware-acceleration policy; empty or absent keeps
//                          WebKit's default. URL replaces the empty page.
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    if (argc > 1 && argv[1][0]) {
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        WebKitHardwareAccelerationPolicy policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
        if (strcmp(argv[1], "never") == 0) policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
        else if (strcmp(argv[1], "on-demand") == 0) policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
        webkit_settings_set_hardware_acceleration_policy(settings, policy);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    if (argc > 2)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                                  "<!doctype html><html style=\"background:#15171a\"><body></body></html>", NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

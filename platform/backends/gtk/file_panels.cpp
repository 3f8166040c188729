/*
 * Shows GTK's native file chooser for save and open requests and turns its response into one call
 * of the caller's answer. show allocates an OpenPanel holding the chooser, the answer and the
 * response connection. on_response gathers the chosen files' paths or URIs, gives them, then
 * deletes the panel from an idle callback. A panel destroyed without any response gives nothing
 * through its destructor.
 */
#include "platform/backends/gtk/file_panels.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "platform/backends/gtk/callback_guard.hpp"
#include "platform/backends/gtk/gobject_ptr.hpp"

namespace platform::gtk {
namespace {

// The panel and its pending answer. It lives from show until the panel responds; a panel
// that goes away without a response counts as cancelled.
struct OpenPanel {
    GObjectPtr<GtkFileChooserNative> chooser;
    PanelAnswer answer;
    SignalConnection response;

    // The answer is moved out before it is called, so a second give, such as the destructor's
    // after a response, finds it empty and does nothing.
    void give(std::optional<std::vector<std::string>> locations) {
        PanelAnswer once = std::exchange(answer, nullptr);
        if (once) once(std::move(locations));
    }
    ~OpenPanel() { give(std::nullopt); }
};

// A local file by its path; a file of another kind (a mounted remote location) by its URI.
std::string location_of(GFile* file) {
    GCharPtr path(g_file_get_path(file));
    if (path) return path.get();
    GCharPtr uri(g_file_get_uri(file));
    return uri ? uri.get() : std::string();
}

// Each filter gets one pattern per extension: "Images" with png and jpg gives "*.png" and "*.jpg"
// in one filter.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            std::string pattern = "*." + extension;
            gtk_file_filter_add_pattern(file_filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, file_filter);  // the chooser takes its own reference
        g_object_unref(file_filter);
    }
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
    guard_callback([&] {
        auto* panel = static_cast<OpenPanel*>(data);
        std::optional<std::vector<std::string>> locations;
        // Any response other than accept leaves locations empty, which the answer reads as
        // cancelled. An accept with no files is treated the same way.
        if (response == GTK_RESPONSE_ACCEPT) {
            std::vector<std::string> chosen;
            GObjectPtr<GListModel> files =
                GObjectPtr<GListModel>::adopt(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
            guint count = files ? g_list_model_get_n_items(files.get()) : 0;
            for (guint i = 0; i < count; ++i) {
                // g_list_model_get_item returns a new reference, so each item is adopted and
                // released at the end of its iteration.
                GObjectPtr<GFile> file = GObjectPtr<GFile>::adopt(G_FILE(g_list_model_get_item(files.get(), i)));
                chosen.push_back(location_of(file.get()));
            }
            if (!chosen.empty()) locations = std::move(chosen);
        }
        panel->give(std::move(locations));
        // The panel is released after the signal's emission has finished with it.
        g_idle_add_once([](gpointer p) { delete static_cast<OpenPanel*>(p); }, panel);
    });
}

void show(GtkFileChooserAction action, const std::optional<std::string>& title, const std::vector<FileFilter>& filters,
          bool multiple, const std::string* current_name, PanelAnswer answer) {
    // The panel owns itself from here on, and the only other holder of the pointer is the response
    // signal's data.
    auto* panel = new OpenPanel();
    panel->answer = std::move(answer);
    panel->chooser = GObjectPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(title ? title->c_str() : nullptr, nullptr, action, nullptr, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel->chooser.get());
    if (current_name != nullptr) gtk_file_chooser_set_current_name(chooser, current_name->c_str());
    if (multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
    add_filters(chooser, filters);
    panel->response = SignalConnection(panel->chooser.get(), "response", G_CALLBACK(on_response), panel);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel->chooser.get()));
}

}  // namespace

void show_save_panel(SavePanelRequest request, PanelAnswer answer) {
    // A save panel prefills the request's default name, has no title and never allows multiple
    // selection.
    show(GTK_FILE_CHOOSER_ACTION_SAVE, std::nullopt, request.filters, false, &request.default_name, std::move(answer));
}

void show_open_panel(OpenPanelRequest request, PanelAnswer answer) {
    // A directory request picks a folder instead of files.
    show(request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, request.title,
         request.filters, request.multiple, nullptr, std::move(answer));
}

}  // namespace platform::gtk

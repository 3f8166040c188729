#pragma once
// Save and open panels: GTK's native file chooser (GTK 4.8 has no GtkFileDialog). Each panel
// answers exactly once: the chosen locations, or nothing when it was cancelled. Main thread.

#include "platform/api/backend.hpp"

namespace platform::gtk {

void show_save_panel(SavePanelRequest request, PanelAnswer answer);
void show_open_panel(OpenPanelRequest request, PanelAnswer answer);

}  // namespace platform::gtk

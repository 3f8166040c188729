#include "platform/backends/gtk/heap_trim.hpp"

#include <malloc.h>

#include "platform/backends/gtk/callback_guard.hpp"

namespace platform::gtk {
namespace {

// How long no window may have drawn before a trim.
constexpr guint HEAP_QUIET_MS = 200;
// For how long after a load each frame is followed by a trim once the windows are quiet again:
// the old page's buffers are freed over the first frames of the new one, not all at once.
constexpr gint64 HEAP_SETTLING_US = 2'000'000;

struct Settling {
    guint trim_source = 0;
    gint64 until_us = 0;
};
Settling g_settling;  // main thread only

gboolean trim_heap(gpointer) {
    g_settling.trim_source = 0;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

void trim_when_quiet() {
    if (g_settling.trim_source != 0) g_source_remove(g_settling.trim_source);
    g_settling.trim_source = g_timeout_add(HEAP_QUIET_MS, trim_heap, nullptr);
}

void frame_drawn() {
    if (g_get_monotonic_time() < g_settling.until_us) trim_when_quiet();
}

}  // namespace

void trim_heap_when_settled() {
    g_settling.until_us = g_get_monotonic_time() + HEAP_SETTLING_US;
    trim_when_quiet();
}

FrameWatch::FrameWatch(GtkWidget* window)
    : m_realize(window, "realize", G_CALLBACK(on_realize), this) {
    if (gtk_widget_get_realized(window)) follow_clock(window);
}

void FrameWatch::on_realize(GtkWidget* window, gpointer self) {
    guard_callback([&] { static_cast<FrameWatch*>(self)->follow_clock(window); });
}

void FrameWatch::on_after_paint(GdkFrameClock*, gpointer) {
    guard_callback([] { frame_drawn(); });
}

void FrameWatch::follow_clock(GtkWidget* window) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    m_after_paint = clock != nullptr ? SignalConnection(clock, "after-paint", G_CALLBACK(on_after_paint), this)
                                     : SignalConnection();
}

}  // namespace platform::gtk

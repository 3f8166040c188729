#pragma once
// Handing the heap's freed memory back to the system once the window has settled after a
// load. Main thread only.

#include <gtk/gtk.h>

#include "platform/backends/gtk/gobject_ptr.hpp"

namespace platform::gtk {

// The allocator keeps the blocks that the toolkit and WebKit free for reuse: a replaced page's
// buffers, and the renderer's buffers of each frame, which a software renderer takes from the
// heap. A trim hands them back once no window has drawn a frame for a moment; for a while after
// a load every frame is followed by such a trim, since the frames that show the new page free
// the old page's buffers one after the other. Past that while, frames of a page that keeps
// moving bring no more trims.
void trim_heap_when_settled();

// Follows the frames that `window` draws while it is realized (its frame clock comes with its
// surface), for the trims while a load settles.
class FrameWatch {
public:
    explicit FrameWatch(GtkWidget* window);
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

private:
    static void on_realize(GtkWidget* window, gpointer self);
    static void on_after_paint(GdkFrameClock* clock, gpointer self);
    void follow_clock(GtkWidget* window);

    SignalConnection m_realize;
    SignalConnection m_after_paint;
};

}  // namespace platform::gtk

"""What the X server knows of a window that xdotool does not tell, read through Xlib: whether it
is a popup (override-redirect: a menu, a completion list, a tooltip), which window it is
transient for, and whether its program has drawn a frame into it since it was mapped.

Each call opens its own connection to $DISPLAY and answers None for a window that is gone.
"""

import ctypes

_xlib = ctypes.CDLL("libX11.so.6")
_xext = ctypes.CDLL("libXext.so.6")

_Window = ctypes.c_ulong
_Atom = ctypes.c_ulong
_XA_CARDINAL = 6


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", _Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _SyncValue(ctypes.Structure):
    _fields_ = [("hi", ctypes.c_int), ("lo", ctypes.c_uint)]


_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_WindowAttributes)]
_xlib.XGetTransientForHint.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_Window)]
_xlib.XInternAtom.restype = _Atom
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, _Window, _Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                     _Atom, ctypes.POINTER(_Atom), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_void_p)]
_xlib.XFree.argtypes = [ctypes.c_void_p]
_xext.XSyncInitialize.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
_xext.XSyncQueryCounter.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_SyncValue)]

# Xlib's own handler ends the process on any error, such as asking about a window that has just
# gone; this one only notes that an error came.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_errors = []


@_ERROR_HANDLER
def _note_error(display, event):
    _errors.append(1)
    return 0


_xlib.XSetErrorHandler.restype = ctypes.c_void_p
_xlib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_xlib.XSetErrorHandler(_note_error)


class _Connection:
    def __enter__(self):
        self.display = _xlib.XOpenDisplay(None)
        if not self.display:
            raise OSError("cannot open the X display")
        del _errors[:]
        return self

    def failed(self):
        """Whether a request so far has failed (after waiting for the server's answers)."""
        _xlib.XSync(self.display, 0)
        return bool(_errors)

    def __exit__(self, *exc):
        _xlib.XCloseDisplay(self.display)


def override_redirect(window):
    """Whether the window is a popup that no window manager would manage; None when it is gone."""
    with _Connection() as x:
        attributes = _WindowAttributes()
        if not _xlib.XGetWindowAttributes(x.display, window, ctypes.byref(attributes)) or x.failed():
            return None
        return bool(attributes.override_redirect)


def transient_for(window):
    """The window this one is transient for (a dialog's parent), or None."""
    with _Connection() as x:
        parent = _Window(0)
        if not _xlib.XGetTransientForHint(x.display, window, ctypes.byref(parent)) or x.failed():
            return None
        return parent.value or None


def drawn_frames(window):
    """The frame counter that GTK keeps for each of its windows (the second counter of
    _NET_WM_SYNC_REQUEST_COUNTER): 1 from before the window is mapped until GTK has laid it out
    and drawn it, then raised at each frame (odd while one is drawn, even once it is). So 2 or
    more means the window has been drawn at least once and its buttons are where they show.
    None when the window has no such counter or is gone."""
    with _Connection() as x:
        major, minor = ctypes.c_int(), ctypes.c_int()
        if not _xext.XSyncInitialize(x.display, ctypes.byref(major), ctypes.byref(minor)):
            return None
        atom = _xlib.XInternAtom(x.display, b"_NET_WM_SYNC_REQUEST_COUNTER", 0)
        kind, size = _Atom(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = _xlib.XGetWindowProperty(x.display, window, atom, 0, 2, 0, _XA_CARDINAL, ctypes.byref(kind),
                                          ctypes.byref(size), ctypes.byref(count), ctypes.byref(after),
                                          ctypes.byref(data))
        if status != 0 or x.failed() or not data:
            return None
        try:
            if size.value != 32 or count.value < 2:
                return None
            # Format-32 data comes as C longs.
            counter = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[1]
        finally:
            _xlib.XFree(data)
        value = _SyncValue()
        if not _xext.XSyncQueryCounter(x.display, counter, ctypes.byref(value)) or x.failed():
            return None
        return (value.hi << 32) | value.lo

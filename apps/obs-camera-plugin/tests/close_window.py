#!/usr/bin/python3
"""Asks every top-level X window whose title starts with TITLE to close, as a
window manager's close button does (WM_DELETE_WINDOW), so that the program
quits its own way even where no window manager runs.

    close_window.py TITLE     exits 1 when no such window was found
"""
import sys

from Xlib import X, display, protocol


def windows(window):
    for child in window.query_tree().children:
        yield child
        yield from windows(child)


def main():
    title = sys.argv[1]
    screen = display.Display()
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    asked = 0
    for window in windows(screen.screen().root):
        try:
            name = window.get_wm_name()
            supported = window.get_wm_protocols() or []
        except Exception:  # the window went away meanwhile
            continue
        if isinstance(name, str) and name.startswith(title) and delete in supported:
            event = protocol.event.ClientMessage(
                window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event)
            asked += 1
    screen.flush()
    return 0 if asked else 1


if __name__ == "__main__":
    sys.exit(main())

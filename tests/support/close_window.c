/* Closes the windows of an X display as a window manager's close button does: each top-level
 * window that takes WM_DELETE_WINDOW is sent it, and the program decides what to do (GTK turns it
 * into the window's delete-event). With --count it only prints how many such windows there are.
 * The end-to-end tests drive the program's own close through it; the web driver's close is the
 * web view's instead, which no page is asked about. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

static int takes_delete(Display* d, Window w, Atom delete_window) {
    Atom* protocols = NULL;
    int n = 0, found = 0;
    if (XGetWMProtocols(d, w, &protocols, &n)) {
        for (int i = 0; i < n; ++i) found |= protocols[i] == delete_window;
        XFree(protocols);
    }
    return found;
}

int main(int argc, char** argv) {
    const int count_only = argc > 1 && strcmp(argv[1], "--count") == 0;
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "close_window: cannot open the display\n");
        return 2;
    }
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    int windows = 0;
    /* Without a window manager the top-level windows are the root's own children. */
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes attrs;
            if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
            if (!takes_delete(d, children[i], delete_window)) continue;
            ++windows;
            if (count_only) continue;
            XEvent e;
            memset(&e, 0, sizeof e);
            e.xclient.type = ClientMessage;
            e.xclient.window = children[i];
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = (long)delete_window;
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, children[i], False, NoEventMask, &e);
        }
        if (children) XFree(children);
    }
    XSync(d, False);
    XCloseDisplay(d);
    printf("%d\n", windows);
    return 0;
}

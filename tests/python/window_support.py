"""What the tests of real render windows share: Mesa's softpipe driver without shader compiles
(it reads images back correctly under Xvfb, and its frames cost the same each time), the
mark of a test that needs an X server, and key presses sent through the X server (also used
by the fuzzer's window mode). Import it before the first window opens."""
import ctypes
import ctypes.util
import os

import pytest

os.environ.setdefault('GALLIUM_DRIVER', 'softpipe')
os.environ.setdefault('DRAW_USE_LLVM', '0')

needsDisplay = pytest.mark.skipif(not os.environ.get('DISPLAY'), reason='needs an X server (run through ./build.sh test)')


class FakeInput:
    """key presses through the XTest extension of the X server the window lives on"""

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
        self.xtst = ctypes.CDLL(ctypes.util.find_library('Xtst') or 'libXtst.so.6')
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        assert self.display

    def FocusedWindow(self):
        window, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x11.XGetInputFocus(ctypes.c_void_p(self.display), ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def Focus(self, window):
        """gives the keyboard back to a window (no window manager does it under Xvfb)"""
        self.x11.XSetInputFocus(ctypes.c_void_p(self.display), ctypes.c_ulong(window), 1, ctypes.c_ulong(0))
        self.x11.XFlush(self.display)

    def Key(self, keysym):
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)

    def Close(self):
        self.x11.XCloseDisplay(self.display)

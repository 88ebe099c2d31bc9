# Which units build for the target only. A unit whose name begins with "win" calls Windows
# and builds for the target only; so do the units named here. Every other unit builds for
# both the target and the host (sanitizer, fuzz and benchmark builds), so it must not
# include Windows headers outside an `#ifdef _WIN32` block that has a host stand-in.
set(KIV_TARGET_ONLY_UNITS
    KivViewer_main
    # the factory's transitions drawn on the real Direct3D 9 device
    rixFilterFactory_d3d
)

# Tests that move the display's real pointer; ctest runs them one at a time.
set(KIV_POINTER_TESTS
    winForms_test
    winFormMouse
    winKivViewerActions
    winKivDemo
)

# Tests that print in the shared Wine prefix: two processes printing there at once can take
# each other's spool files, so ctest runs them one at a time.
set(KIV_PRINTER_TESTS
    winPrinters_test
    winPrinting
    winKivPrint
    winKivViewerActions
)

# Tests that play to the real sound device, time real frames, read pixels off the screen or
# need the keyboard focus: ctest runs each of them alone, so that the load of the other tests
# cannot starve their threads and no other test's window covers what they read or takes
# their focus and keys.
set(KIV_SERIAL_TESTS
    win3DEngine9_test
    winCustomDialog_test
    winKivPassword
    winKivDialogTexts
    winKivPrint
    winNoPrinter
    winKivDialogDpi
    winAffinnDemo
    winKivViewer
    winKivViewerActions
    winKivViewerBoundary
    winKivViewerDepth
    winKivViewerInput
    winKivViewerKeys
    winKivViewerSoak
    winKivHostileShows
    winKivViewerSound
    winKivViewerStart
    winKivRenderers
    winSoundDemo
    winKivDemo
)

# Scripts that need longer than the 300 s every script gets, in seconds: the hostile shows
# are some sixty plays, reels of up to 48 s among them, about fifteen minutes, and a row that
# misbehaves uses up its bounds (window, pictures, slides, play, end): up to a minute or two
# each.
set(KIV_SCRIPT_TIMEOUT_winKivHostileShows 2700)

# Which units build for the target only. A unit whose name begins with "win" calls Windows
# and builds for the target only; so do the units named here. Every other unit builds for
# both the target and the host (sanitizer, fuzz and benchmark builds), so it must not
# include Windows headers outside an `#ifdef _WIN32` block that has a host stand-in.
set(KIV_TARGET_ONLY_UNITS
)

# Tests that move the display's real pointer; ctest runs them one at a time.
set(KIV_POINTER_TESTS
    winForms_test
    winFormMouse
)

# Tests that play to the real sound device or time real frames on screen: ctest runs each of
# them alone, so that the load of the other tests cannot starve their threads. The dialog
# scripts type into the focused window: another test's window would take their keys.
set(KIV_SERIAL_TESTS
    winKivPassword
    winKivPrint
    winAffinnDemo
    winSoundDemo
)

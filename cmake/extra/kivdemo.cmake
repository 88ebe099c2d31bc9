# The demo tool builds its show with the fixture builder of the test support.
set(KIV_EXTRA_LIBS_kivdemo kivshowsupport)

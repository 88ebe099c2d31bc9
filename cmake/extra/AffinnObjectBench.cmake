# The texture mapper's benchmark measures against pixman's affine bilinear composite, so
# pixman is linked into that one program of the benchmark build (and nowhere else).
if(KIV_BENCH)
    pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
    set(KIV_EXTRA_LIBS_AffinnObject_bench PkgConfig::PIXMAN)
endif()

# The rasterizer's benchmark measures against FreeType's anti-aliased outline renderer, so
# FreeType is linked into that one program of the benchmark build (and nowhere else).
if(KIV_BENCH)
    find_package(Freetype REQUIRED)
    set(KIV_EXTRA_LIBS_rixRasterizer_bench Freetype::Freetype)
endif()

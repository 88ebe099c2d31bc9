# The Direct3D drawer's fuzz target draws through the fake 3D engine too; it links the
# library the filter factory's target makes of it.
if(KIV_FUZZ)
    set(KIV_EXTRA_LIBS_kivD3DDrawer_fuzz kivfake3dengine)
endif()

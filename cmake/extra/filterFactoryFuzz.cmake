# The filter factory's fuzz target draws through the fake 3D engine of the test support, so
# the fuzz build makes that support source into a library of its own for it.
if(KIV_FUZZ)
    add_library(kivfake3dengine STATIC ${CMAKE_SOURCE_DIR}/tests/support/Fake3DEngine.cpp)
    target_link_libraries(kivfake3dengine PUBLIC kivcore)
    set(KIV_EXTRA_LIBS_rixFilterFactory_fuzz kivfake3dengine)
endif()

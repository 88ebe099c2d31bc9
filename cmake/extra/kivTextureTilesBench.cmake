# The tile upload benchmark fills tiles on the fake 3D device of the test support, so the
# benchmark build makes that one support source into a library of its own for it. The fuzz
# build has that library already (filterFactoryFuzz.cmake); the tile fuzz target links it too.
if(KIV_BENCH)
    add_library(kivfake3dengine STATIC ${CMAKE_SOURCE_DIR}/tests/support/Fake3DEngine.cpp)
    target_link_libraries(kivfake3dengine PUBLIC kivcore)
    set(KIV_EXTRA_LIBS_kivTextureTiles_bench kivfake3dengine)
endif()
if(KIV_FUZZ)
    set(KIV_EXTRA_LIBS_kivTextureTiles_fuzz kivfake3dengine)
endif()

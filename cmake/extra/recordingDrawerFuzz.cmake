# The slide fuzz target draws through the recording drawer of the test support, so the
# fuzz build makes that one support source into a library of its own for it.
if(KIV_FUZZ)
    add_library(kivrecordingdrawer STATIC ${CMAKE_SOURCE_DIR}/tests/support/RecordingDrawer.cpp)
    target_link_libraries(kivrecordingdrawer PUBLIC kivcore)
    set(KIV_EXTRA_LIBS_KivSlide_fuzz kivrecordingdrawer)
endif()

# The show tool and the show-model benchmarks draw through the recording
# drawer and build shows with the fixture builder of the test support; they get those two
# units (and the memory file source, a header) as a library of their own, without GoogleTest.
set(kiv_show_support ${CMAKE_SOURCE_DIR}/tests/support/RecordingDrawer.cpp
                     ${CMAKE_SOURCE_DIR}/tests/support/ShowFixture.cpp)
add_library(kivshowsupport STATIC EXCLUDE_FROM_ALL ${kiv_show_support})
target_compile_options(kivshowsupport PRIVATE ${KIV_WARNINGS})
target_link_libraries(kivshowsupport PUBLIC kivcore)
foreach(prog kivshow KivSource_bench KivFileAccess_bench KivSlideLoader_bench
             KivSlideProducer_bench)
    set(KIV_EXTRA_LIBS_${prog} kivshowsupport)
endforeach()

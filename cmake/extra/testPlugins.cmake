# The tone decoder plug-in of the tests, in four variants (a shared library each: a DLL on the
# target, loaded with dlopen on the host). Only the test build makes them.
if(KIV_TESTS AND NOT KIV_FUZZ AND NOT KIV_BENCH)
    set(kiv_tone_variants "full|" "nosetposition|TONE_NO_SETPOSITION"
        "failcreate|TONE_FAIL_CREATE" "silent|TONE_SILENT")
    set(kiv_tone_targets)
    foreach(entry ${kiv_tone_variants})
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 variant)
        list(LENGTH parts n)
        add_library(tone_${variant} SHARED ${CMAKE_SOURCE_DIR}/tests/plugins/TonePlugin.cpp)
        set_target_properties(tone_${variant} PROPERTIES PREFIX "" OUTPUT_NAME tone_${variant}
                              LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins
                              RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
        target_compile_options(tone_${variant} PRIVATE ${KIV_WARNINGS})
        if(n GREATER 1)
            list(GET parts 1 define)
            if(define)
                target_compile_definitions(tone_${variant} PRIVATE ${define})
            endif()
        endif()
        list(APPEND kiv_tone_targets tone_${variant})
    endforeach()
    function(kiv_plugin_tests_need_plugins)
        foreach(t DllConverter_test DllDecoder_test KivMusicLoader_test)
            if(TARGET ${t})
                add_dependencies(${t} ${ARGN})
            endif()
        endforeach()
    endfunction()
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kiv_plugin_tests_need_plugins
                   ${kiv_tone_targets})
endif()

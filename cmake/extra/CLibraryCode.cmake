# The C libraries linked into the target (zlib, libjpeg-turbo, mpg123) have their code put
# into one grouped section, ".text$zzclib", which the linker sorts between the two markers of
# tyrExceptions.cpp (".text$zzclia" and ".text$zzclic"). The fault handler reads the range
# between them: a processor fault in that code is not turned into a C++ exception, since
# unwinding through C frames (some of them assembly without unwind data) is undefined; it
# ends the program as an unhandled fault instead. The copies are made at configure time and
# remade when a library changes.
if(KIV_TARGET)
    find_program(KIV_OBJCOPY NAMES i686-w64-mingw32-objcopy objcopy REQUIRED)
    set(kiv_clib_dir ${CMAKE_BINARY_DIR}/clib)
    file(MAKE_DIRECTORY ${kiv_clib_dir})
    set(kiv_clib_libs)
    foreach(lib ${KIV_MPG123} ${KIV_JPEG} ${KIV_ZLIB})
        get_filename_component(lib_name ${lib} NAME)
        set(copy ${kiv_clib_dir}/${lib_name})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lib})
        if(NOT EXISTS ${copy} OR ${lib} IS_NEWER_THAN ${copy})
            execute_process(
                COMMAND ${KIV_OBJCOPY} --rename-section .text=.text$zzclib
                        --rename-section .text.unlikely=.text$zzclib
                        --rename-section .text.startup=.text$zzclib
                        --rename-section .text.hot=.text$zzclib ${lib} ${copy}
                RESULT_VARIABLE rc)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR "objcopy of ${lib} failed")
            endif()
        endif()
        list(APPEND kiv_clib_libs ${copy})
    endforeach()
    set(KIV_DEPS_LIBS ${kiv_clib_libs} shlwapi)
endif()

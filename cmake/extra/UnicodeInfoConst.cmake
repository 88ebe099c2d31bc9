# The Unicode character table's constant data, packed at build time from the Unicode
# Character Database that the system package unicode-data installs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KIV_UNICODE_DATA "/usr/share/unicode/UnicodeData.txt" CACHE FILEPATH
    "UnicodeData.txt of the Unicode Character Database")
if(NOT EXISTS ${KIV_UNICODE_DATA})
    message(FATAL_ERROR "${KIV_UNICODE_DATA} is missing (install the package unicode-data)")
endif()
set(kiv_unicode_out ${CMAKE_BINARY_DIR}/generated/UnicodeInfoConst.cpp)
add_custom_command(
    OUTPUT ${kiv_unicode_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/extra/UnicodeInfoConst.py
            ${KIV_UNICODE_DATA} ${kiv_unicode_out}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/extra/UnicodeInfoConst.py ${KIV_UNICODE_DATA}
    COMMENT "Packing the Unicode character table"
    VERBATIM)
list(APPEND KIV_GENERATED_SOURCES ${kiv_unicode_out})

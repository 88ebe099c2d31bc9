# The container reader's host test runs the packer tool, so building that test builds the tool.
function(kiv_container_test_needs_packer)
    if(TARGET KivUnpack_test AND TARGET kivpack)
        add_dependencies(KivUnpack_test kivpack)
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kiv_container_test_needs_packer)

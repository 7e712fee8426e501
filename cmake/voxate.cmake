# Settings shared by every target of our own.

# Warnings as errors for our code only; third-party headers come in as system headers.
function(voxate_target_defaults target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /WX /utf-8 /permissive-)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
                                                 -Wno-error=deprecated-declarations)
    endif()
endfunction()

# nlohmann/json is header-only. The cross build must not take the host's /usr/include as a
# whole, so it gets the one folder it needs through a link in the build tree.
macro(voxate_find_json)
    if(CMAKE_CROSSCOMPILING AND WIN32 AND NOT VCPKG_TOOLCHAIN)
        find_path(VOXATE_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
                  REQUIRED)
        set(json_dir "${CMAKE_BINARY_DIR}/third_party/include")
        file(MAKE_DIRECTORY "${json_dir}")
        file(CREATE_LINK "${VOXATE_JSON_INCLUDE}/nlohmann" "${json_dir}/nlohmann" SYMBOLIC)
        add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
        set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                              INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${json_dir}"
                              INTERFACE_INCLUDE_DIRECTORIES "${json_dir}")
    else()
        find_package(nlohmann_json 3.10 REQUIRED)
    endif()
endmacro()

# Tests of another build tree (the Wine and fuzzer trees) run from this tree's CTest, so one
# `ctest` runs everything and reports once.
function(voxate_include_tests_of build_dir)
    set(file "${CMAKE_BINARY_DIR}/include_${ARGV1}_tests.cmake")
    file(WRITE "${file}" "if(EXISTS \"${build_dir}/CTestTestfile.cmake\")\n"
                         "  subdirs(\"${build_dir}\")\n"
                         "endif()\n")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

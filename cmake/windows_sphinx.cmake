# The native engine's C libraries for Windows (sphinxbase, pocketsphinx, SQLite), which
# tools/build-windows-sphinx cross-builds with mingw-w64 into a cache outside the tree.

include(cached_windows_build)

set(VOXATE_WINDOWS_SPHINX "" CACHE PATH
    "Prefix of the libraries built by tools/build-windows-sphinx (found in its cache when empty)")

# Defines the targets voxate_sphinx and voxate_sqlite, or stops with what to run.
function(voxate_find_windows_sphinx)
    set(prefix "${VOXATE_WINDOWS_SPHINX}")
    if(prefix STREQUAL "")
        voxate_cached_windows_build(sphinx prefix)
    endif()
    if(prefix STREQUAL "" OR NOT EXISTS "${prefix}/lib/libpocketsphinx.a")
        message(FATAL_ERROR "No pocketsphinx for Windows: run tools/build-windows-sphinx "
                            "(a minute or two), or set VOXATE_WINDOWS_SPHINX to its prefix.")
    endif()
    message(STATUS "Windows engine: pocketsphinx and SQLite for Windows from ${prefix}")
    add_library(voxate_sphinx INTERFACE)
    # The same include folders as Debian's headers are found with on Linux.
    target_include_directories(voxate_sphinx SYSTEM INTERFACE "${prefix}/include/pocketsphinx"
        "${prefix}/include" "${prefix}/include/sphinxbase")
    target_link_libraries(voxate_sphinx INTERFACE "${prefix}/lib/libpocketsphinx.a"
                                                  "${prefix}/lib/libsphinxbase.a")
    add_library(voxate_sqlite INTERFACE)
    target_include_directories(voxate_sqlite SYSTEM INTERFACE "${prefix}/include")
    target_link_libraries(voxate_sqlite INTERFACE "${prefix}/lib/libsqlite3.a")
endfunction()

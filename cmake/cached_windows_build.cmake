# Where tools/build-windows-qt, tools/build-windows-sphinx and tools/build-whisper leave what they
# build: a cache outside the tree, one prefix per version, with a marker written only once a
# build completed.

# The newest finished `<kind>-*-mingw` prefix of the caches (VOXATE_CACHE, XDG_CACHE_HOME/voxate,
# ~/.cache/voxate), or "" when there is none.
function(voxate_cached_windows_build kind out)
    voxate_cached_build("${kind}-*-mingw" prefix)
    set(${out} "${prefix}" PARENT_SCOPE)
endfunction()

# The newest finished prefix of the caches whose name matches `pattern`, or "".
function(voxate_cached_build pattern out)
    set(caches "$ENV{VOXATE_CACHE}")
    if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        list(APPEND caches "$ENV{XDG_CACHE_HOME}/voxate")
    endif()
    list(APPEND caches "$ENV{HOME}/.cache/voxate")
    foreach(cache IN LISTS caches)
        if(cache STREQUAL "")
            continue()
        endif()
        file(GLOB markers "${cache}/${pattern}/.voxate-complete")
        if(markers)
            list(SORT markers COMPARE NATURAL)
            list(GET markers -1 marker)
            cmake_path(GET marker PARENT_PATH prefix)
            set(${out} "${prefix}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${out} "" PARENT_SCOPE)
endfunction()

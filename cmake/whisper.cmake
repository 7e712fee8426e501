# whisper.cpp, which tools/build-whisper builds from its registry package into a cache outside
# the tree: static libraries for the CPU, for Linux and for Windows, with the library's licence
# beside its source.

include(cached_windows_build)

set(VOXATE_WHISPER "" CACHE PATH
    "Prefix of the library built by tools/build-whisper (found in its cache when empty)")

# Defines the target voxate_whisper and VOXATE_WHISPER_LICENSE, or stops with what to run.
function(voxate_find_whisper)
    set(prefix "${VOXATE_WHISPER}")
    if(prefix STREQUAL "")
        voxate_cached_build("whisper-1.9.1" prefix)
    endif()
    # The Windows tree takes the cross-built copy, whose ggml libraries mingw names without "lib".
    if(WIN32)
        set(variant "${prefix}/mingw")
        set(ggml_prefix "")
    else()
        set(variant "${prefix}/linux")
        set(ggml_prefix "lib")
    endif()
    set(libraries "${variant}/lib")
    if(prefix STREQUAL "" OR NOT EXISTS "${libraries}/libwhisper.a")
        message(FATAL_ERROR "No whisper.cpp: run tools/build-whisper (half a minute), or set "
                            "VOXATE_WHISPER to its prefix.")
    endif()
    message(STATUS "Engine: whisper.cpp from ${variant}")
    add_library(voxate_whisper INTERFACE)
    target_include_directories(voxate_whisper SYSTEM INTERFACE "${variant}/include")
    # In the order they call each other: whisper on ggml, ggml on its CPU backend and its base.
    target_link_libraries(voxate_whisper INTERFACE "${libraries}/libwhisper.a"
        "${libraries}/${ggml_prefix}ggml.a" "${libraries}/${ggml_prefix}ggml-cpu.a"
        "${libraries}/${ggml_prefix}ggml-base.a" Threads::Threads)
    if(NOT WIN32)
        target_link_libraries(voxate_whisper INTERFACE m)
    endif()
    set(VOXATE_WHISPER_LICENSE "${prefix}/source/LICENSE" PARENT_SCOPE)
endfunction()

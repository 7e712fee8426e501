# whisper.cpp, which tools/build-whisper builds from its registry package into a cache outside
# the tree: static libraries for the CPU, for Linux and for Windows, with the library's licence
# beside its source.

include(cached_windows_build)

set(VOXATE_WHISPER "" CACHE PATH
    "Prefix of the library built by tools/build-whisper (found in its cache when empty)")

# One build's libraries in `libraries` as an interface target, with the headers in `include`:
# whisper on ggml, ggml on its CPU backend and its base, in the order they call each other.
function(voxate_whisper_target name libraries include ggml_prefix)
    add_library(${name} INTERFACE)
    target_include_directories(${name} SYSTEM INTERFACE "${include}")
    target_link_libraries(${name} INTERFACE "${libraries}/libwhisper.a"
        "${libraries}/${ggml_prefix}ggml.a" "${libraries}/${ggml_prefix}ggml-cpu.a"
        "${libraries}/${ggml_prefix}ggml-base.a" Threads::Threads)
    if(NOT WIN32)
        target_link_libraries(${name} INTERFACE m)
    endif()
endfunction()

# Defines the target voxate_whisper and VOXATE_WHISPER_LICENSE, or stops with what to run. On
# Windows also voxate_whisper_avx2, the same library built for processors with AVX2, FMA and F16C.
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
    voxate_whisper_target(voxate_whisper "${libraries}" "${variant}/include" "${ggml_prefix}")
    if(WIN32)
        # Written last by the Windows part of the build, which the Linux program does without.
        if(NOT EXISTS "${prefix}/.voxate-windows" OR NOT EXISTS "${prefix}/mingw-avx2/lib/libwhisper.a")
            message(FATAL_ERROR "No AVX2 build of whisper.cpp for Windows in ${prefix}: run "
                                "tools/build-whisper again.")
        endif()
        voxate_whisper_target(voxate_whisper_avx2 "${prefix}/mingw-avx2/lib" "${variant}/include" "")
    endif()
    set(VOXATE_WHISPER_LICENSE "${prefix}/source/LICENSE" PARENT_SCOPE)
endfunction()

# The hub's smallest Whisper model, which tools/fetch-whisper-model keeps in the cache outside the
# tree for the tests that convert it and hear with it: its folder in `out`, or "" with a warning.
function(voxate_find_whisper_checkpoint out)
    voxate_cached_build("hub/whisper-tiny-*" folder)
    if(NOT folder)
        message(WARNING "No whisper-tiny checkpoint in the cache: the Whisper tests will fail until "
                        "tools/fetch-whisper-model has run and the tree is configured again")
    endif()
    set(${out} "${folder}" PARENT_SCOPE)
endfunction()

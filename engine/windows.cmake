# The native engine for Windows, cross-built with mingw-w64: the same sources as on Linux with
# the Windows files of each seam, linked statically (one .exe, no DLL beside it) against the
# pocketsphinx and SQLite of tools/build-windows-sphinx, with the US English model beside it.

set(CMAKE_AUTOMOC OFF)
include(windows_sphinx)
voxate_find_windows_sphinx()
find_package(Threads REQUIRED)

# whisper.cpp in the Windows engine: its models load through our own reader, whose files open
# with wide-character names (a data folder under a Cyrillic user name). Off only for a tree built
# without tools/build-whisper.
option(VOXATE_WINDOWS_WHISPER "Build the Windows engine with whisper.cpp" ON)
if(VOXATE_WINDOWS_WHISPER)
    include(whisper)
    voxate_find_whisper()
    set(whisper_sources src/models/whisper_model_converter.cpp
                        src/recognisers/whisper_recogniser.cpp)
    set(whisper_library voxate_whisper)
else()
    set(whisper_sources src/recognisers/whisper_unavailable.cpp)
    set(whisper_library)
endif()

# The engine's code, compiled once against whisper.cpp's headers only: the engine for any x86-64
# processor and the one for AVX2 link the same objects with the library built for each.
add_library(voxate_engine_objects OBJECT
    ${VOXATE_ENGINE_SOURCES}
    src/capture/capture_wasapi_win.cpp
    src/capture/capture_winmm_win.cpp
    src/capture/system_recorder_win.cpp
    src/network/http_win.cpp
    src/system/platform_win.cpp
    ${whisper_sources}
)
target_include_directories(voxate_engine_objects PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
if(whisper_library)
    target_include_directories(voxate_engine_objects SYSTEM PRIVATE
        $<TARGET_PROPERTY:voxate_whisper,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
target_link_libraries(voxate_engine_objects
    PUBLIC nlohmann_json::nlohmann_json Threads::Threads
    PRIVATE voxate_sphinx voxate_sqlite
    # The network client, the shell's folders, and what capture code asks of the system's
    # audio interfaces and COM.
    PUBLIC winhttp shell32 ole32 uuid winmm)
# Without it the Windows headers define min and max as macros, which break std::min and std::max.
target_compile_definitions(voxate_engine_objects PUBLIC NOMINMAX)
voxate_target_defaults(voxate_engine_objects)

# Everything but main() with the library for any processor, as the tests link it.
add_library(voxate_engine_core STATIC)
target_link_libraries(voxate_engine_core PUBLIC voxate_engine_objects PRIVATE ${whisper_library})
voxate_target_defaults(voxate_engine_core)

add_executable(voxate-engine src/main.cpp)
target_link_libraries(voxate-engine PRIVATE voxate_engine_core)
target_link_options(voxate-engine PRIVATE -static)
set_target_properties(voxate-engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${engine_dir}")
voxate_target_defaults(voxate-engine)

# The same engine with whisper.cpp built for AVX2, FMA and F16C: four to eight times faster at
# decoding, but it dies on a processor without them, so the program starts it only where the
# processor has them (engine_platform_win.cpp) and this one everywhere else.
if(whisper_library)
    add_executable(voxate-engine-avx2 src/main.cpp)
    target_link_libraries(voxate-engine-avx2 PRIVATE voxate_engine_objects voxate_whisper_avx2)
    target_link_options(voxate-engine-avx2 PRIVATE -static)
    set_target_properties(voxate-engine-avx2 PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${engine_dir}")
    voxate_target_defaults(voxate-engine-avx2)
    add_dependencies(voxate-engine voxate-engine-avx2)
endif()

# The recogniser looks for its model in `model/en-us` beside the executable first; Windows has
# no system copy of it.
set(model_source /usr/share/pocketsphinx/model/en-us)
set(model_dir "${engine_dir}/model/en-us")
if(NOT EXISTS "${model_source}/en-us.lm.bin")
    message(FATAL_ERROR "No US English model in ${model_source}: install pocketsphinx-en-us")
endif()
file(GLOB acoustic_files "${model_source}/en-us/*")
add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/model-placed.stamp"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${model_dir}/en-us"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different ${acoustic_files} "${model_dir}/en-us/"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${model_source}/en-us.lm.bin"
            "${model_source}/cmudict-en-us.dict" "${model_dir}/"
    COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_CURRENT_BINARY_DIR}/model-placed.stamp"
    DEPENDS ${acoustic_files} "${model_source}/en-us.lm.bin" "${model_source}/cmudict-en-us.dict"
    COMMENT "Placing the US English model beside the Windows engine")
add_custom_target(voxate_engine_model ALL DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/model-placed.stamp")
add_dependencies(voxate-engine voxate_engine_model)

# The licence of the library the engine carries inside, beside it, as on Linux; the deployed
# folder takes it from there (cmake/windows_deploy.cmake).
if(VOXATE_WINDOWS_WHISPER)
    set(whisper_license "${engine_dir}/LICENSE-whisper.cpp.txt")
    add_custom_command(OUTPUT "${whisper_license}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${VOXATE_WHISPER_LICENSE}" "${whisper_license}"
        DEPENDS "${VOXATE_WHISPER_LICENSE}"
        COMMENT "Placing whisper.cpp's licence beside the Windows engine"
        VERBATIM)
    add_custom_target(voxate_engine_notices ALL DEPENDS "${whisper_license}")
    add_dependencies(voxate-engine voxate_engine_notices)
endif()

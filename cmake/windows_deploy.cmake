# The Windows program as a user receives it: one folder that can be zipped and run anywhere.
#   voxate.exe, the Qt and QCoro DLLs and the compiler's runtime DLLs beside it,
#   platforms/qwindows.dll (and the icon reader and the native style),
#   data/app.dll with data/resources/, and the engine folder engine/: voxate-engine.exe and
#   voxate-engine-avx2.exe (the same for AVX2 processors, started where the processor has it),
#   its US English model in model/, the protocol's README and whisper.cpp's licence.

set(VOXATE_WINDOWS_APP_DIR "${CMAKE_BINARY_DIR}/windows-app" CACHE PATH
    "Where the deployable Windows program is laid out")

set(voxate_windows_dlls
    Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll libQCoro6Core.dll
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
set(voxate_windows_plugins
    platforms/qwindows.dll imageformats/qico.dll styles/qwindowsvistastyle.dll)
# Beside the engine, the protocol's README, for anyone bringing an engine of their own,
# and the licences of the libraries the engine carries inside (the engine's tree, configured
# after this file, places them beside the engine when it carries whisper.cpp).
set(voxate_engine_sources "${VOXATE_SOURCE_DIR}/engine/README.md"
    "$<$<TARGET_EXISTS:voxate_engine_notices>:$<TARGET_FILE_DIR:voxate-engine>/LICENSE-whisper.cpp.txt>")

add_custom_target(voxate_windows_app ALL
    COMMAND "${CMAKE_COMMAND}"
        "-DDESTINATION=${VOXATE_WINDOWS_APP_DIR}"
        "-DHOST=$<TARGET_FILE:voxate>"
        "-DAPPLICATION=$<TARGET_FILE:app>"
        "-DRESOURCES=$<TARGET_FILE_DIR:app>/resources"
        "-DQT_PREFIX=${VOXATE_WINDOWS_QT_PREFIX}"
        "-DDLLS=${voxate_windows_dlls}"
        "-DPLUGINS=${voxate_windows_plugins}"
        "-DENGINE=${voxate_engine_sources}"
        "-DENGINE_PROGRAM=$<TARGET_FILE:voxate-engine>"
        "-DENGINE_FASTER=$<$<TARGET_EXISTS:voxate-engine-avx2>:$<TARGET_FILE:voxate-engine-avx2>>"
        "-DENGINE_MODEL=$<TARGET_FILE_DIR:voxate-engine>/model"
        "-DSTRIP=${CMAKE_STRIP}"
        -P "${VOXATE_SOURCE_DIR}/cmake/deploy_windows_app.cmake"
    DEPENDS voxate app voxate_assets voxate-engine voxate_engine_model
    COMMENT "Laying out the Windows program in ${VOXATE_WINDOWS_APP_DIR}"
    VERBATIM)

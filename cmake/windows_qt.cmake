# The Qt for Windows that tools/build-windows-qt cross-builds with mingw-w64 into a cache outside
# the tree. With it, the windows tree builds the whole program; without it, only the Qt-free
# Windows code and its tests.

include(cached_windows_build)

set(VOXATE_WINDOWS_QT "" CACHE PATH
    "Prefix of a Qt for Windows built by tools/build-windows-qt (found in its cache when empty)")

# Sets VOXATE_WINDOWS_PROGRAM to true and finds Qt and QCoro when a Windows Qt is at hand.
macro(voxate_find_windows_qt)
    set(VOXATE_WINDOWS_PROGRAM FALSE)
    set(_qt_prefix "${VOXATE_WINDOWS_QT}")
    if(_qt_prefix STREQUAL "")
        voxate_cached_windows_build(qt _qt_prefix)
    endif()
    if(NOT _qt_prefix STREQUAL "" AND EXISTS "${_qt_prefix}/lib/cmake/Qt6/Qt6Config.cmake")
        message(STATUS "Windows program: Qt for Windows from ${_qt_prefix}")
        # The prefix is a root of its own for the cross build's searches; moc, rcc and uic are
        # the host's, of the same version.
        list(APPEND CMAKE_FIND_ROOT_PATH "${_qt_prefix}")
        list(APPEND CMAKE_PREFIX_PATH "${_qt_prefix}")
        set(QT_HOST_PATH /usr CACHE PATH "")
        execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH
                        OUTPUT_VARIABLE _multiarch OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_QUIET)
        if(_multiarch STREQUAL "")
            set(_multiarch x86_64-linux-gnu)
        endif()
        set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/${_multiarch}/cmake" CACHE PATH "")
        find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network)
        find_package(QCoro6 0.8 REQUIRED COMPONENTS Core)
        set(VOXATE_WINDOWS_QT_PREFIX "${_qt_prefix}")
        set(VOXATE_WINDOWS_PROGRAM TRUE)
    else()
        message(STATUS "Windows program: no Qt for Windows (tools/test-windows-program builds one); "
                       "only the Qt-free Windows code and its tests are built")
    endif()
endmacro()

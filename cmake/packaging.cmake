# The program installed for people on Linux: its folder (the targets install themselves there),
# a command on the PATH, a desktop entry with the icon in the hicolor theme, and a Debian
# package of all of it whose dependencies bring Qt, the recogniser and its model.

# `voxate` on the PATH: a relative link to the executable in the program's folder, so that it
# finds `data/` and the engine beside its real self (Qt takes its folder from the resolved link).
set(command_link "${CMAKE_BINARY_DIR}/packaging/voxate")
file(RELATIVE_PATH command_target "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${VOXATE_INSTALL_DIR}/voxate")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/packaging")
file(CREATE_LINK "${command_target}" "${command_link}" SYMBOLIC)
install(FILES "${command_link}" DESTINATION "${CMAKE_INSTALL_BINDIR}")

install(FILES "${VOXATE_SOURCE_DIR}/packaging/voxate.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
foreach(size 16 32 48 64 128 256 512)
    install(FILES "${VOXATE_SOURCE_DIR}/assets/icons/icon_${size}.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
            RENAME voxate.png)
endforeach()

set(CPACK_PACKAGE_NAME voxate)
set(CPACK_PACKAGE_VENDOR "Voxate")
set(CPACK_PACKAGE_CONTACT "Voxate developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop dictation: Alt+Space anywhere, speak, and the text lands where you were typing")
set(CPACK_PACKAGE_DESCRIPTION
    "Voxate records from the microphone from one press of Alt+Space to the next, recognises the speech offline with a local engine and pastes or types the text into the window you were in. It lives in the system tray; its interface is Russian.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY voxate)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The Qt, X11 and C++ libraries the executable, the application library and the engine link
# (the recogniser, the history store, ALSA), as the system's own packages name them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no library link says: Qt's X11 platform plug-in; the recogniser's English model; and the
# sound server's and the network's client libraries, which the engine opens only when it first
# records or downloads, so no link of it names them; and the certificates its HTTPS downloads
# check the model hub against (the first start fetches the default model).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, pocketsphinx-en-us, libpulse0, libcurl4 | libcurl3-gnutls, ca-certificates")
include(CPack)

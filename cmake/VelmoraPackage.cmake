# Packages of the program: `cpack` (./dev package) writes a .deb that installs under /usr for the
# system's package manager, and a relocatable tar.gz of the same tree (bin/, share/) that runs from
# any folder. Only the tar.gz tree carries share/velmora/install-layout: the updater replaces such a
# tree in place and never touches one the package manager owns. QML modules, images, fonts and
# dictionaries are compiled into the program; Qt's own QML modules come from Debian packages.
if(APPLE)
    return()
endif()
include(GNUInstallDirs)
# `cpack` builds only what it installs (./dev package builds those targets first), not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
find_package(Qt6 REQUIRED COMPONENTS Svg)

# The icon theme's bitmaps, rendered from the mark (the scalable mark is installed beside them).
qt_add_executable(velmora-render-icon ${CMAKE_SOURCE_DIR}/tools/render-icon/main.cpp)
target_link_libraries(velmora-render-icon PRIVATE Qt6::Gui Qt6::Svg velmora_config)
set(_velmora_icons)
foreach(size 32 128 256)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${VELMORA_BUNDLE_ID}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
        COMMAND velmora-render-icon ${CMAKE_SOURCE_DIR}/assets/icons/velmora-mark.svg ${png} ${size}
        DEPENDS velmora-render-icon ${CMAKE_SOURCE_DIR}/assets/icons/velmora-mark.svg
        COMMENT "Rendering the ${size}px icon")
    list(APPEND _velmora_icons ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(velmora_icons ALL DEPENDS ${_velmora_icons})

# The tree marker, written only while CPack stages the tar.gz (see VelmoraCPackOptions.cmake).
install(CODE [[
    if("$ENV{VELMORA_PACKAGE_LAYOUT}" STREQUAL "tree")
        file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/velmora/install-layout" "tree\n")
    endif()
]])

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora <desktop@velmora.chat>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmora desktop client: chat, voice and servers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/VelmoraCPackOptions.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the shared-library scan cannot see: Qt's QML modules and plugins loaded at run time,
# GStreamer's elements for voice, and a Secret Service for the keychain.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-templates, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, \
qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qtqml-models, qml6-module-qtquick-shapes, \
qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, qt6-svg-plugins | libqt6svg6, qt6-image-formats-plugins, \
gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, gstreamer1.0-pulseaudio")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils, gstreamer1.0-pipewire")

include(CPack)

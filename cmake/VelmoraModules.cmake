# velmora_add_view_module(<logic target> URI <Velmora.X> [QML_FILES ...] [SOURCES ...] [RESOURCES ...])
#
# Adds the QML module `<logic target>_qml` beside a logic library: the views and the QML names of the
# logic types. The module is static; every executable that shows views links `velmora_views` and
# includes <VelmoraQmlPlugins.h> once, which imports all modules' plugins.
function(velmora_add_view_module logic)
    cmake_parse_arguments(ARG "" "URI" "QML_FILES;SOURCES;RESOURCES" ${ARGN})
    set(target ${logic}_qml)
    string(REPLACE "." "/" module_path "${ARG_URI}")
    qt_add_qml_module(${target}
        OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/${module_path}
        URI ${ARG_URI}
        VERSION 1.0
        STATIC
        RESOURCE_PREFIX /qt/qml
        QML_FILES ${ARG_QML_FILES}
        SOURCES ${ARG_SOURCES}
        RESOURCES ${ARG_RESOURCES}
        IMPORTS Velmora.Theme
    )
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/qml)
    target_link_libraries(${target} PUBLIC ${logic} Qt6::Qml Qt6::Quick velmora_theme PRIVATE velmora_config)
    string(REPLACE "." "_" plugin_class "${ARG_URI}Plugin")
    set_property(GLOBAL APPEND PROPERTY VELMORA_QML_PLUGINS "${target}plugin")
    set_property(GLOBAL APPEND PROPERTY VELMORA_QML_PLUGIN_CLASSES "${plugin_class}")
endfunction()

# After every module is added: one library that links all QML plugins, and a header importing them.
function(velmora_finish_view_modules)
    get_property(plugins GLOBAL PROPERTY VELMORA_QML_PLUGINS)
    get_property(classes GLOBAL PROPERTY VELMORA_QML_PLUGIN_CLASSES)
    set(header "#pragma once\n// Generated: imports every static Velmora QML module.\n#include <QtQml/qqmlextensionplugin.h>\n")
    foreach(class IN LISTS classes)
        string(APPEND header "Q_IMPORT_QML_PLUGIN(${class})\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/VelmoraQmlPlugins.h CONTENT "${header}")
    add_library(velmora_views INTERFACE)
    target_link_libraries(velmora_views INTERFACE ${plugins})
    target_include_directories(velmora_views INTERFACE ${CMAKE_BINARY_DIR}/generated)
endfunction()

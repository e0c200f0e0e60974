# Read by CPack once per generator. The tar.gz is the relocatable tree the updater replaces: its
# staging writes the tree marker (an install step of VelmoraPackage.cmake reads this variable).
if(CPACK_GENERATOR STREQUAL "TGZ")
    set(ENV{VELMORA_PACKAGE_LAYOUT} tree)
    set(CPACK_PACKAGING_INSTALL_PREFIX "/")
    set(CPACK_PACKAGE_FILE_NAME "velmora-${CPACK_PACKAGE_VERSION}-linux-x86_64")
else()
    unset(ENV{VELMORA_PACKAGE_LAYOUT})
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
endif()

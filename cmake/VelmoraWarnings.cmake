# Warnings for our own targets; CI turns them into errors with -DVELMORA_WERROR=ON.
add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
    $<$<BOOL:${VELMORA_WERROR}>:-Werror>)

# Every Velmora library and executable links this: warnings and the build-time configuration.
add_library(velmora_config INTERFACE)
target_link_libraries(velmora_config INTERFACE velmora_warnings)
target_compile_definitions(velmora_config INTERFACE
    VELMORA_VERSION="${PROJECT_VERSION}"
    VELMORA_API_ORIGIN="${VELMORA_API_ORIGIN}"
    VELMORA_WEB_ORIGIN="${VELMORA_WEB_ORIGIN}"
    VELMORA_BUNDLE_ID="${VELMORA_BUNDLE_ID}"
    $<$<BOOL:${VELMORA_DEV_BUILD}>:VELMORA_DEV_BUILD=1>
    QT_NO_KEYWORDS)

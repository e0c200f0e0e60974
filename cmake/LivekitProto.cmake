# LiveKit signalling messages: target `velmora_livekit_proto` (header <livekit_signal.pb.h>).
#
# The pinned npm package @livekit/protocol (tools/npm, installed by `./dev deps`) carries no .proto
# files, only generated code with full field metadata; tools/livekit-proto.mjs turns that back into
# a .proto (the types reachable from SignalRequest/SignalResponse) and protoc compiles it. Both the
# client's signalling and the local media relay link it, so the two speak exactly the same schema.
find_package(Protobuf REQUIRED)
find_program(NODE_EXECUTABLE NAMES node nodejs REQUIRED)

set(VELMORA_LIVEKIT_PROTOCOL_DIR ${CMAKE_SOURCE_DIR}/tools/npm/node_modules/@livekit/protocol
    CACHE PATH "The npm package @livekit/protocol")
if(NOT EXISTS ${VELMORA_LIVEKIT_PROTOCOL_DIR}/package.json)
    message(FATAL_ERROR "LiveKit: ${VELMORA_LIVEKIT_PROTOCOL_DIR} is missing; run ./dev deps (npm ci in tools/npm)")
endif()

set(_lk_gen ${CMAKE_BINARY_DIR}/generated/livekit)
set(_lk_tool ${CMAKE_SOURCE_DIR}/tools/livekit-proto.mjs)
add_custom_command(
    OUTPUT ${_lk_gen}/livekit_signal.pb.cc ${_lk_gen}/livekit_signal.pb.h ${_lk_gen}/livekit_signal.proto
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_lk_gen}
    COMMAND ${NODE_EXECUTABLE} ${_lk_tool} ${_lk_gen}/livekit_signal.proto ${CMAKE_SOURCE_DIR}/tools/npm/node_modules
    COMMAND protobuf::protoc --cpp_out=${_lk_gen} -I${_lk_gen} ${_lk_gen}/livekit_signal.proto
    DEPENDS ${_lk_tool} ${VELMORA_LIVEKIT_PROTOCOL_DIR}/package.json
    COMMENT "Regenerating the LiveKit signalling schema from @livekit/protocol"
    VERBATIM)

add_library(velmora_livekit_proto STATIC ${_lk_gen}/livekit_signal.pb.cc)
# Generated code: its own warnings are not ours to fix.
target_include_directories(velmora_livekit_proto SYSTEM PUBLIC ${_lk_gen})
target_link_libraries(velmora_livekit_proto PUBLIC protobuf::libprotobuf)
set_target_properties(velmora_livekit_proto PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF AUTOMOC OFF)

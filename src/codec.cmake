# The record codec with the JSON reader and writer it stands on, and the record descriptions
# (header-only, under src/models and beside the records they describe): everything a tool or a
# fuzzer needs to read and write the system's records, and none of the system libraries (OpenSSL,
# ICU, Avahi, libsecret, GLib) the backend needs. src/ and fuzz/ both include this file.
set(HB_SRC_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB_RECURSE HB_CODEC_SOURCES CONFIGURE_DEPENDS
  ${HB_SRC_DIR}/json/*.cpp ${HB_SRC_DIR}/models/*.cpp)
list(APPEND HB_CODEC_SOURCES ${HB_SRC_DIR}/platform/unicode/utf8.cpp)
add_library(halcyonbay_codec STATIC ${HB_CODEC_SOURCES})
target_include_directories(halcyonbay_codec PUBLIC ${HB_SRC_DIR})

# A program that links the record codec and nothing else: it builds only while the codec stands
# on its own, without the backend or the system libraries behind it.
add_executable(hb_codec_alone ${CMAKE_CURRENT_LIST_DIR}/codec_alone.cc)
target_link_libraries(hb_codec_alone PRIVATE halcyonbay_codec)
add_test(NAME CodecLibrary.ReadsAndWritesRecordsAlone COMMAND hb_codec_alone)

# The two-process transfer peer: one device that receives on loopback or sends to its paired
# device. Tests kill and restart it; benchmarks time it. Never installed.
add_executable(hb_transfer_peer ${CMAKE_CURRENT_LIST_DIR}/transfer_peer.cc)
target_include_directories(hb_transfer_peer PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(hb_transfer_peer PRIVATE halcyonbay_core)

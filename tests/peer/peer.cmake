# The two-process transfer peer: one device that receives on loopback or sends to its paired
# device. Tests kill and restart it; benchmarks time it. Never installed.
add_executable(hb_transfer_peer ${CMAKE_CURRENT_LIST_DIR}/transfer_peer.cc)
target_include_directories(hb_transfer_peer PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(hb_transfer_peer PRIVATE halcyonbay_core)

# Strangers that crowd a listener from a process of their own, for the crowded-listener test and
# benchmark. Never installed.
add_executable(hb_stranger_crowd ${CMAKE_CURRENT_LIST_DIR}/stranger_crowd.cc)
target_include_directories(hb_stranger_crowd PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(hb_stranger_crowd PRIVATE halcyonbay_core)

# The child process of the local copy's crash test: the test kills it with SIGKILL at random
# moments and checks what it left behind.
add_executable(hb_local_copy_crash_helper
  ${CMAKE_CURRENT_LIST_DIR}/local_copy/local_copy_crash_helper.cc)
target_link_libraries(hb_local_copy_crash_helper PRIVATE halcyonbay_core)
add_dependencies(halcyonbay_tests hb_local_copy_crash_helper)
target_compile_definitions(halcyonbay_tests PRIVATE
  HB_LOCAL_COPY_CRASH_HELPER="$<TARGET_FILE:hb_local_copy_crash_helper>")

# The kill-and-restart demonstration drives two transfer peers (tests/peer/), the crowded
# listener a crowd of strangers.
add_dependencies(halcyonbay_tests hb_transfer_peer hb_stranger_crowd)
target_compile_definitions(halcyonbay_tests PRIVATE
  HB_TRANSFER_PEER="$<TARGET_FILE:hb_transfer_peer>"
  HB_STRANGER_CROWD="$<TARGET_FILE:hb_stranger_crowd>")

# The rooms of src/transfer/ include each other one way only; the second entry shows that the
# check refuses each kind of crossing.
add_test(NAME TransferRooms.IncludeOneWay
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
    -P ${CMAKE_CURRENT_LIST_DIR}/rooms_check.cmake)
add_test(NAME TransferRooms.CheckRefusesCrossings
  COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_CURRENT_LIST_DIR}/rooms_check.cmake
    -DWORK=${CMAKE_CURRENT_BINARY_DIR}/rooms-check
    -P ${CMAKE_CURRENT_LIST_DIR}/rooms_check_test.cmake)

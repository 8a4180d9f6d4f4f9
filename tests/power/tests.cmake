# Keep-awake against python3-dbusmock's logind on a private bus standing in for the system bus,
# and against a bus without logind.
add_test(NAME LogindService_FakeLogind
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-fake-logind.sh $<TARGET_FILE:halcyonbay_tests>
          --gtest_filter=LogindService_FakeLogind*:LogindService_Commands*)
set_tests_properties(LogindService_FakeLogind PROPERTIES TIMEOUT 600)

add_test(NAME LogindService_NoLogind
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-fake-logind.sh --without-logind
          $<TARGET_FILE:halcyonbay_tests> --gtest_filter=LogindService_NoLogind*)
set_tests_properties(LogindService_NoLogind PROPERTIES TIMEOUT 600)

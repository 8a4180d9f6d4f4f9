# The credential store against a real Secret Service: a private D-Bus session with its own
# keyring daemon around the test run.
add_test(NAME CredentialStoreService_SecretService
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-keyring.sh $<TARGET_FILE:halcyonbay_tests>
          --gtest_filter=*Service_SecretService*)
set_tests_properties(CredentialStoreService_SecretService PROPERTIES TIMEOUT 600)

# With no session bus to reach, every operation must fail cleanly, never abort.
add_test(NAME CredentialStoreNoService_Unreachable
  COMMAND ${CMAKE_COMMAND} -E env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/hb-no-bus
          --unset=DISPLAY $<TARGET_FILE:halcyonbay_tests> --gtest_filter=*NoService_*)
set_tests_properties(CredentialStoreNoService_Unreachable PROPERTIES TIMEOUT 600)

# A locked keyring whose unlock prompt cannot be shown; runs alone because it leaves the keyring
# locked.
add_test(NAME CredentialStoreService_LockedKeyring
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-keyring.sh $<TARGET_FILE:halcyonbay_tests>
          --gtest_filter=*Service_LockedKeyring*)
set_tests_properties(CredentialStoreService_LockedKeyring PROPERTIES TIMEOUT 600)

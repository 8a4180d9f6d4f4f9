# Discovery through a real avahi-daemon, only inside an isolated network namespace that the wrapper
# makes and always removes; skipped where it cannot be made. Two processes of the test binary run
# DiscoveryService_Avahi.* side by side there.
add_test(NAME DiscoveryService_Avahi
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/avahi/with-netns-avahi.sh
          ${PROJECT_SOURCE_DIR}/tests/netns/netns-dnssd $<TARGET_FILE:halcyonbay_tests>)
set_tests_properties(DiscoveryService_Avahi PROPERTIES
  SKIP_RETURN_CODE 77 RESOURCE_LOCK netns_avahi TIMEOUT 600
  ENVIRONMENT HB_TEST_ENTRY=DiscoveryService_Avahi)

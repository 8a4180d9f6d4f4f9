# Showing locations through a fake FileManager1 (python3-dbusmock) on a private session bus, and
# the fallback that opens only a folder when no file manager answers.
add_test(NAME FileManagerService_Mock
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-fake-file-manager.sh $<TARGET_FILE:halcyonbay_tests>
          --gtest_filter=FileManagerService_Mock.*)
set_tests_properties(FileManagerService_Mock PROPERTIES TIMEOUT 600)

add_test(NAME FileManagerService_NoFileManager
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-fake-file-manager.sh --without-file-manager
          $<TARGET_FILE:halcyonbay_tests> --gtest_filter=FileManagerService_NoFileManager.*)
set_tests_properties(FileManagerService_NoFileManager PROPERTIES TIMEOUT 600)

add_test(NAME FileManagerService_NothingOpensFolders
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-fake-file-manager.sh --without-folder-handler
          $<TARGET_FILE:halcyonbay_tests> --gtest_filter=FileManagerService_NothingOpensFolders.*)
set_tests_properties(FileManagerService_NothingOpensFolders PROPERTIES TIMEOUT 600)

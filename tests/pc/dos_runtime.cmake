# The DOS runtime's text files and console streams.
add_executable(test_dos_runtime ${CMAKE_CURRENT_LIST_DIR}/test_text_file.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/test_console_stream.cpp)
target_link_libraries(test_dos_runtime PRIVATE tavisro_pc tavisro_e2e_support GTest::gtest_main)
gtest_discover_tests(test_dos_runtime PROPERTIES TIMEOUT 60)

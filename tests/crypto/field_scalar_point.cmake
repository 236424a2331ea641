# Unit tests of the Ed25519 engine's layers (field, scalar, point, tables).
# Included from tests/CMakeLists.txt after find_package(GTest).
include(GoogleTest)
add_executable(test_field_scalar_point ${CMAKE_CURRENT_LIST_DIR}/test_field_scalar_point.cc)
target_link_libraries(test_field_scalar_point PRIVATE torvel_ledger torvel_test_reference GTest::gtest_main torvel_warnings)
gtest_discover_tests(test_field_scalar_point)

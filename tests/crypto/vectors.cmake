# Ed25519 vector and differential tests. Included from tests/CMakeLists.txt,
# which has already run find_package(GTest); paths below are relative to this
# file so the include site does not matter.

find_package(nlohmann_json 3 REQUIRED)
include(GoogleTest)

# Absolute path of the checked-in test data (CCTV and Wycheproof JSON copies).
set(TORVEL_ED25519_TEST_DATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")

add_executable(test_ed25519_vectors ${CMAKE_CURRENT_LIST_DIR}/test_ed25519_vectors.cc)
target_compile_definitions(test_ed25519_vectors
  PRIVATE TORVEL_TEST_DATA_DIR="${TORVEL_ED25519_TEST_DATA_DIR}")
target_link_libraries(test_ed25519_vectors
  PRIVATE torvel_ledger torvel_test_reference GTest::gtest_main nlohmann_json::nlohmann_json
          torvel_warnings)
gtest_discover_tests(test_ed25519_vectors
  TEST_PREFIX "ed25519_vectors."
  DISCOVERY_TIMEOUT 60)

add_executable(test_ed25519_openssl_diff ${CMAKE_CURRENT_LIST_DIR}/test_ed25519_openssl_diff.cc)
target_link_libraries(test_ed25519_openssl_diff
  PRIVATE torvel_ledger torvel_test_reference GTest::gtest_main torvel_warnings)
gtest_discover_tests(test_ed25519_openssl_diff
  TEST_PREFIX "ed25519_openssl_diff."
  DISCOVERY_TIMEOUT 60)

# The Windows test programs, included by windows/CMakeLists.txt.
orvex_wine_test(wine_platform_test SOURCES ${ORVEX_WINDOWS_TESTS}/wine_platform_test.cpp)
target_link_libraries(wine_platform_test PRIVATE advapi32)

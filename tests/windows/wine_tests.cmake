# The Windows test programs, included by windows/CMakeLists.txt.
add_library(orvex_wine_test_support STATIC
  ${ORVEX_WINDOWS_TESTS}/support/child_process.cpp
  ${ORVEX_WINDOWS_TESTS}/support/credential_fields.cpp
  ${ORVEX_WINDOWS_TESTS}/support/environment.cpp
  ${ORVEX_WINDOWS_TESTS}/support/test_server.cpp
)
target_include_directories(orvex_wine_test_support PUBLIC ${ORVEX_WINDOWS_TESTS})
target_link_libraries(orvex_wine_test_support PUBLIC orvex_common crypt32)
orvex_windows_flags(orvex_wine_test_support)

orvex_wine_test(wine_platform_test SOURCES ${ORVEX_WINDOWS_TESTS}/wine_platform_test.cpp LIBS advapi32)

orvex_wine_test(credential_store_wine_test
  SOURCES ${ORVEX_WINDOWS_TESTS}/credential_store_wine_test.cpp
  LIBS orvex_credstore orvex_wine_test_support advapi32)
add_dependencies(credential_store_wine_test credential_inspector)

add_executable(planted_reg ${ORVEX_WINDOWS_TESTS}/support/planted_reg.cpp)
orvex_windows_flags(planted_reg)

orvex_wine_test(installer_language_wine_test
  SOURCES ${ORVEX_WINDOWS_TESTS}/installer_language_wine_test.cpp
  LIBS orvex_installer_language orvex_wine_test_support)
add_dependencies(installer_language_wine_test planted_reg)

add_executable(lock_holder ${ORVEX_WINDOWS_TESTS}/support/lock_holder.cpp)
target_link_options(lock_holder PRIVATE -municode)
target_link_libraries(lock_holder PRIVATE orvex_shared_signin)
orvex_windows_flags(lock_holder)

orvex_wine_test(device_lock_wine_test
  SOURCES ${ORVEX_WINDOWS_TESTS}/device_lock_wine_test.cpp
  LIBS orvex_shared_signin orvex_wine_test_support)
target_link_options(device_lock_wine_test PRIVATE -Wl,--wrap=__imp_CreateFileW)
add_dependencies(device_lock_wine_test lock_holder)

orvex_wine_test(shared_signin_wine_test
  SOURCES ${ORVEX_WINDOWS_TESTS}/shared_signin_wine_test.cpp
  LIBS orvex_shared_signin orvex_wine_test_support)
add_dependencies(shared_signin_wine_test credential_inspector)

orvex_wine_test(winhttp_client_wine_test
  SOURCES ${ORVEX_WINDOWS_TESTS}/winhttp_client_wine_test.cpp
  LIBS orvex_shared_signin orvex_wine_test_support ws2_32)

orvex_wine_test(cli_actions_wine_test
  SOURCES ${ORVEX_WINDOWS_TESTS}/cli_actions_wine_test.cpp
  LIBS orvex_cli_actions orvex_wine_test_support)
# The console program once more, in a session without a credential store.
add_executable(console_without_vault ${PROJECT_SOURCE_DIR}/src/console_main.cpp
               ${ORVEX_WINDOWS_TESTS}/support/no_logon_session.cpp)
target_link_options(console_without_vault PRIVATE -municode
  -Wl,--wrap=__imp_CredReadW -Wl,--wrap=__imp_CredWriteW -Wl,--wrap=__imp_CredDeleteW)
target_link_libraries(console_without_vault PRIVATE orvex_cli_actions)
orvex_windows_flags(console_without_vault)
add_dependencies(cli_actions_wine_test orvex-legislation-console console_without_vault credential_inspector)

add_executable(fake_installer ${ORVEX_WINDOWS_TESTS}/support/fake_installer.cpp)
target_link_options(fake_installer PRIVATE -municode)
orvex_windows_flags(fake_installer)

add_executable(update_holder ${ORVEX_WINDOWS_TESTS}/support/update_holder.cpp)
target_link_options(update_holder PRIVATE -municode)
target_link_libraries(update_holder PRIVATE orvex_self_update)
orvex_windows_flags(update_holder)

orvex_wine_test(self_update_wine_test
  SOURCES ${ORVEX_WINDOWS_TESTS}/self_update_wine_test.cpp
  LIBS orvex_self_update orvex_wine_test_support)
add_dependencies(self_update_wine_test fake_installer update_holder)

orvex_wine_test(credential_errors_wine_test
  SOURCES ${ORVEX_WINDOWS_TESTS}/credential_errors_wine_test.cpp
  LIBS orvex_shared_signin)
target_link_options(credential_errors_wine_test PRIVATE
  -Wl,--wrap=__imp_CredReadW -Wl,--wrap=__imp_CredWriteW -Wl,--wrap=__imp_CredDeleteW)

# The library's platform-independent tests, cross-built as they stand, so the
# Windows build's runtime (number parsing, UTF-8 and UTF-16 handling) is
# checked by the same cases as the Linux one (with the UTF-8 table, the wide
# strings of the Windows calls).
set(signin_tests ${ORVEX_ROOT}/tests/shared-signin)
orvex_wine_test(shared_record_test SOURCES ${signin_tests}/shared_record_test.cpp LIBS orvex_shared_signin)
orvex_wine_test(credential_layout_test SOURCES ${signin_tests}/credential_layout_test.cpp LIBS orvex_shared_signin)
orvex_wine_test(utf8_test SOURCES ${ORVEX_ROOT}/tests/common/utf8_test.cpp LIBS orvex_common)

# Libraries of the cross build, each made of the other areas' sources by path.
add_library(orvex_common STATIC ${ORVEX_ROOT}/platform/common/src/utf8.cpp)
target_include_directories(orvex_common PUBLIC ${ORVEX_ROOT}/platform/common/include)
orvex_windows_flags(orvex_common)

# Stands in for ICU, which has no Windows build here.
add_library(orvex_icu_shim STATIC ${PROJECT_SOURCE_DIR}/icu_shim/white_space.cpp)
target_include_directories(orvex_icu_shim PUBLIC ${PROJECT_SOURCE_DIR}/icu_shim)
orvex_windows_flags(orvex_icu_shim)

# Child processes.
set(os ${ORVEX_ROOT}/platform/os)
add_library(orvex_os STATIC ${os}/process.cpp ${os}/owner_only_folder.cpp)
target_include_directories(orvex_os PUBLIC ${os}/include)
target_link_libraries(orvex_os PUBLIC orvex_common)
orvex_windows_flags(orvex_os)

# The credential store: the shared Credential Manager layout and its calls.
set(credstore ${ORVEX_ROOT}/platform/credstore)
set(credstore_sources
  ${credstore}/src/windows_credential_layout.cpp
  ${credstore}/src/secret_text_limits.cpp
  ${credstore}/src/windows_credential_store.cpp
)
add_library(orvex_credstore STATIC ${credstore_sources})
target_include_directories(orvex_credstore PUBLIC ${credstore}/include)
target_link_libraries(orvex_credstore PUBLIC orvex_common advapi32)
orvex_windows_flags(orvex_credstore)

# The installer-language lookup of the start-up, with its `reg` runner.
set(startup ${ORVEX_ROOT}/src/main/startup)
set(installer_language_sources
  ${startup}/src/installer_language.cpp
  ${startup}/src/reg_query.cpp
)
add_library(orvex_installer_language STATIC ${installer_language_sources})
target_include_directories(orvex_installer_language PUBLIC ${startup}/include)
target_link_libraries(orvex_installer_language PUBLIC orvex_common orvex_icu_shim PRIVATE orvex_os)
orvex_windows_flags(orvex_installer_language)

# nlohmann/json is header-only: the cross compiler gets the host's headers
# through a folder that holds nothing else, so no other host header leaks in.
set(host_headers ${PROJECT_BINARY_DIR}/host_headers)
file(MAKE_DIRECTORY ${host_headers})
file(CREATE_LINK /usr/include/nlohmann ${host_headers}/nlohmann SYMBOLIC)
add_library(orvex_nlohmann_json INTERFACE)
target_include_directories(orvex_nlohmann_json SYSTEM INTERFACE ${host_headers})

# The shared sign-in library. Its libcurl transport (http_client.cpp) has no
# Windows build here; the WinHTTP transport takes its place
# (src/winhttp_client.cpp).
set(signin ${ORVEX_ROOT}/shared-signin)
set(shared_signin_sources
  ${signin}/src/net/device_lock.cpp
  ${signin}/src/net/http_client_settings.cpp
  ${signin}/src/net/shared_record.cpp
  ${signin}/src/net/sign_out.cpp
  ${signin}/src/net/signed_out_marker.cpp
  ${signin}/src/net/signin_api.cpp
  ${signin}/src/net/signin_dir.cpp
  ${signin}/src/net/signin_dir_access.cpp
  ${signin}/src/net/signin_origin.cpp
  ${signin}/src/net/strict_json.cpp
  ${signin}/src/net/unicode_text.cpp
  ${signin}/src/net/vault.cpp
  ${signin}/src/url/handoff_url.cpp
)
add_library(orvex_shared_signin STATIC ${shared_signin_sources} ${PROJECT_SOURCE_DIR}/src/winhttp_client.cpp)
target_include_directories(orvex_shared_signin PUBLIC ${signin}/include PRIVATE ${signin}/src/net)
target_link_libraries(orvex_shared_signin PUBLIC orvex_common orvex_credstore orvex_nlohmann_json PRIVATE orvex_os winhttp)
orvex_windows_flags(orvex_shared_signin)

# The command-line sign-in actions of the application side.
set(cli_actions_sources ${ORVEX_ROOT}/src/signin/src/cli_actions.cpp)
add_library(orvex_cli_actions STATIC ${cli_actions_sources})
target_include_directories(orvex_cli_actions PUBLIC ${ORVEX_ROOT}/src/signin/include)
target_link_libraries(orvex_cli_actions PUBLIC orvex_shared_signin)
orvex_windows_flags(orvex_cli_actions)

# The self-update's file and start logic, on top of the child processes.
set(commands ${ORVEX_ROOT}/src/main/commands)
set(self_update_sources
  ${commands}/src/update.cpp
  ${commands}/src/base64.cpp
)
add_library(orvex_self_update STATIC ${self_update_sources} ${PROJECT_SOURCE_DIR}/src/headless_app.cpp)
target_include_directories(orvex_self_update PUBLIC ${commands}/include ${ORVEX_ROOT}/platform/webshell/include)
target_link_libraries(orvex_self_update PUBLIC orvex_common orvex_os orvex_nlohmann_json)
orvex_windows_flags(orvex_self_update)

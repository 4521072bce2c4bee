# Libraries of the cross build, each made of the other areas' sources by path.
add_library(orvex_common INTERFACE)
target_include_directories(orvex_common INTERFACE ${ORVEX_ROOT}/platform/common/include)

set(credstore ${ORVEX_ROOT}/platform/credstore)
add_library(orvex_credstore STATIC
  ${credstore}/src/windows_credential_layout.cpp
  ${credstore}/src/secret_text_limits.cpp
  ${credstore}/src/utf8_text.cpp
  ${credstore}/src/windows_credential_store.cpp
)
target_include_directories(orvex_credstore PUBLIC ${credstore}/include)
target_link_libraries(orvex_credstore PUBLIC orvex_common advapi32)
orvex_windows_flags(orvex_credstore)

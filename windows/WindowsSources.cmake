# Libraries of the cross build, each made of the other areas' sources by path.
add_library(orvex_common INTERFACE)
target_include_directories(orvex_common INTERFACE ${ORVEX_ROOT}/platform/common/include)

# Stands in for ICU, which has no Windows build here.
add_library(orvex_icu_shim STATIC ${PROJECT_SOURCE_DIR}/icu_shim/white_space.cpp)
target_include_directories(orvex_icu_shim PUBLIC ${PROJECT_SOURCE_DIR}/icu_shim)
orvex_windows_flags(orvex_icu_shim)

# The credential store: the shared Credential Manager layout and its calls.
set(credstore ${ORVEX_ROOT}/platform/credstore)
set(credstore_sources
  ${credstore}/src/windows_credential_layout.cpp
  ${credstore}/src/secret_text_limits.cpp
  ${credstore}/src/utf8_text.cpp
  ${credstore}/src/windows_credential_store.cpp
)
orvex_sources_present(have_credstore ${credstore_sources})
if(have_credstore)
  add_library(orvex_credstore STATIC ${credstore_sources})
  target_include_directories(orvex_credstore PUBLIC ${credstore}/include)
  target_link_libraries(orvex_credstore PUBLIC orvex_common advapi32)
  orvex_windows_flags(orvex_credstore)
endif()

# The installer-language lookup of the start-up, with its `reg` runner.
set(shell ${ORVEX_ROOT}/src/main)
set(installer_language_sources
  ${shell}/installer_language.cpp
  ${shell}/reg_query.cpp
  ${shell}/utf8_text.cpp
)
orvex_sources_present(have_installer_language ${installer_language_sources})
if(have_installer_language)
  add_library(orvex_installer_language STATIC ${installer_language_sources})
  target_include_directories(orvex_installer_language PUBLIC ${shell})
  target_link_libraries(orvex_installer_language PUBLIC orvex_common orvex_icu_shim)
  orvex_windows_flags(orvex_installer_language)
endif()

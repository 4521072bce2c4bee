# Compiler settings shared by every target of the project.
option(ORVEX_WERROR "Treat warnings as errors" OFF)
option(ORVEX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_compile_options(-Wall -Wextra)
if(ORVEX_WERROR)
  add_compile_options(-Werror)
endif()
if(ORVEX_SANITIZE)
  # JavaScriptCore, built without RTTI, binds to a program's own copies of
  # libstdc++ templates (std::shared_ptr's release, for one); UBSan's vptr
  # check in those copies then reports WebKit's objects. Every program that
  # may load WebKit, directly or through the window shell, leaves that one
  # check out.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
